// The firewall engine over the real nft, against real TCP traffic between two
// namespaces (firewall/lab.sh): this process runs in qv3-srv, whose ruleset
// is the only one any nft run here can see; clients are made in qv3-cli.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/process.h"
#include "core/firewall.h"
#include "lab_net.h"
#include "support/test_support.h"

namespace fw = core::firewall;

namespace {

using namespace qvlab;

bool have_iptables() {
    return core::proc::find_program("iptables").has_value();
}

class FirewallLab : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_LAB();
        ASSERT_EQ(fw::backend(), fw::Backend::nft);
        run({"nft", "delete", "table", "inet", "quorvel"});
        run({"nft", "delete", "table", "ip", "admin"});
        // Another table of the administrator's, and what iptables-nft makes.
        run({"nft",
             "add table ip admin ; add chain ip admin input { type filter hook input "
             "priority 10 ; policy accept ; } ; add rule ip admin input udp dport 9 drop "
             "comment \"admin-rule\" ; add chain ip admin sub ; add rule ip admin input "
             "tcp dport { 22, 80-90 } ip saddr 10.0.0.0/8 jump sub ; add rule ip admin sub "
             "icmp type echo-request reject"});
        if (have_iptables()) {
            run({"iptables", "-F", "INPUT"});
            run({"iptables", "-A", "INPUT", "-p", "udp", "--dport", "7", "-j", "DROP"});
        }
        foreign_ = foreign();
        ASSERT_NE(foreign_.find("admin-rule"), std::string::npos) << foreign_;
        port_ = listen_on(server_, SERVER_IP);
        ASSERT_GT(port_, 0);
    }
    void TearDown() override {
        if (!in_lab_namespace() || foreign_.empty()) return;
        // Whatever the test did, the other tables are as they were.
        EXPECT_EQ(foreign(), foreign_);
        run({"nft", "delete", "table", "inet", "quorvel"});
    }
    static std::string foreign() {
        std::string s = run({"nft", "list", "table", "ip", "admin"});
        if (have_iptables()) s += run({"iptables", "-S", "INPUT"});
        return s;
    }
    bool client_gets_in() { return connects(client_socket(), SERVER_IP, port_); }

    Fd server_{::socket(AF_INET, SOCK_STREAM, 0)};
    int port_ = 0;
    std::string foreign_;
};

TEST_F(FirewallLab, BlockedPortRefusesTheClientUntilTheRuleIsDeleted) {
    ASSERT_TRUE(client_gets_in());
    const auto r = fw::block_port(port_, "TCP", "in");
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_FALSE(client_gets_in());

    const std::string name = "Quorvel_Block_TCP_" + std::to_string(port_) + "_in";
    const auto listing = fw::read_rules("in");
    ASSERT_TRUE(listing.entries) << listing.message;
    bool listed = false;
    for (const auto& rule : *listing.entries)
        if (fw::rule_value(rule, fw::KEYS_NAME) == name) {
            listed = true;
            EXPECT_EQ(fw::rule_value(rule, fw::KEYS_OWN), "yes");
            EXPECT_EQ(fw::rule_value(rule, fw::KEYS_LOCAL_PORT), std::to_string(port_));
            EXPECT_EQ(fw::rule_value(rule, fw::KEYS_ACTION), "drop");
        }
    EXPECT_TRUE(listed);

    const auto d = fw::delete_rule(name, "in");
    ASSERT_TRUE(d.success) << d.message;
    EXPECT_TRUE(client_gets_in());
}

// The local port matched both ways: what comes in to it, what leaves from it.
TEST_F(FirewallLab, EveryProtocolAndDirectionOfAPortBlock) {
    for (const auto& [proto, dir] :
         {std::pair{"Any", "in"}, std::pair{"TCP", "out"}, std::pair{"Any", "out"}}) {
        SCOPED_TRACE(std::string(proto) + " " + dir);
        const auto r = fw::block_port(port_, proto, dir);
        ASSERT_TRUE(r.success) << r.message;
        EXPECT_FALSE(client_gets_in());
        const std::string name =
            std::string("Quorvel_Block_") + proto + "_" + std::to_string(port_) + "_" + dir;
        ASSERT_TRUE(fw::delete_rule(name, dir).success);
        EXPECT_TRUE(client_gets_in());
    }
}

TEST_F(FirewallLab, BlockedAddressIsDroppedInAndOut) {
    ASSERT_TRUE(fw::block_ip(CLIENT_IP, "in").success);
    EXPECT_FALSE(client_gets_in());
    ASSERT_TRUE(fw::unblock_ip(CLIENT_IP, "in").success);
    EXPECT_TRUE(client_gets_in());

    // Outbound: this side cannot reach a listener of the client's.
    Fd client_listener = client_socket();
    const int client_port = listen_on(client_listener, CLIENT_IP);
    ASSERT_GT(client_port, 0);
    EXPECT_TRUE(connects(Fd(::socket(AF_INET, SOCK_STREAM, 0)), CLIENT_IP, client_port));
    ASSERT_TRUE(fw::block_ip(CLIENT_IP, "out").success);
    EXPECT_FALSE(connects(Fd(::socket(AF_INET, SOCK_STREAM, 0)), CLIENT_IP, client_port));
    const auto blocked = fw::get_blocked_ips();
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0].ip, CLIENT_IP);
    EXPECT_EQ(blocked[0].rule, "Quorvel_Block_IP_10_33_0_2_out");
    ASSERT_TRUE(fw::unblock_ip(CLIENT_IP, "out").success);
    EXPECT_TRUE(connects(Fd(::socket(AF_INET, SOCK_STREAM, 0)), CLIENT_IP, client_port));
}

TEST_F(FirewallLab, BlockedIpv6AddressIsDroppedByTheSameTable) {
    Fd server6(::socket(AF_INET6, SOCK_STREAM, 0));
    const int port6 = listen_on(server6, SERVER_IP6);
    ASSERT_GT(port6, 0);
    const auto client6_gets_in = [&] { return connects(client_socket(true), SERVER_IP6, port6); };
    ASSERT_TRUE(client6_gets_in());
    const auto r = fw::block_ip(CLIENT_IP6);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message, "IP fd33::2 bloqueada (in).");
    EXPECT_FALSE(client6_gets_in());
    EXPECT_TRUE(client_gets_in());  // IPv4 from the same host is another address
    const auto blocked = fw::get_blocked_ips();
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0].rule, "Quorvel_Block_IP_fd33::2_in");
    ASSERT_TRUE(fw::unblock_ip(CLIENT_IP6).success);
    EXPECT_TRUE(client6_gets_in());
}

TEST_F(FirewallLab, DormantTableLetsTrafficThroughAndWakesBlocking) {
    EXPECT_EQ(fw::get_firewall_state(), (fw::ProfileStates{{"Quorvel", "ON"}}));
    ASSERT_TRUE(fw::block_port(port_).success);
    ASSERT_TRUE(fw::set_firewall_state(false).success);
    EXPECT_EQ(fw::get_firewall_state(), (fw::ProfileStates{{"Quorvel", "OFF"}}));
    EXPECT_TRUE(client_gets_in());
    // A rule added meanwhile waits too.
    ASSERT_TRUE(fw::block_ip(CLIENT_IP).success);
    EXPECT_EQ(fw::get_firewall_state(), (fw::ProfileStates{{"Quorvel", "OFF"}}));
    EXPECT_TRUE(client_gets_in());
    ASSERT_TRUE(fw::set_firewall_state(true).success);
    EXPECT_EQ(fw::get_firewall_state(), (fw::ProfileStates{{"Quorvel", "ON"}}));
    EXPECT_FALSE(client_gets_in());
}

TEST_F(FirewallLab, OtherTablesAreListedAndNeverDeleted) {
    ASSERT_TRUE(fw::allow_port(9, "UDP").success);
    const auto tables = fw::read_other_tables();
    ASSERT_TRUE(tables.entries) << tables.message;
    std::vector<std::string> expected = {"ip admin"};
    if (have_iptables()) expected.insert(expected.begin(), "ip filter");
    std::vector<std::string> got = *tables.entries;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);

    const auto listing = fw::read_rules("in");
    ASSERT_TRUE(listing.entries) << listing.message;
    std::vector<fw::FirewallRule> foreign;
    for (const auto& rule : *listing.entries)
        if (fw::rule_value(rule, fw::KEYS_OWN) == "no") foreign.push_back(rule);
    ASSERT_EQ(foreign.size(), have_iptables() ? 4u : 3u);
    // A set of ports and a range, a prefix, a jump, and the chain it reaches.
    struct Expect {
        const char* chain;
        const char* protocol;
        const char* localport;
        const char* remote_ip;
        const char* action;
        const char* details;
    };
    const Expect expected_rules[] = {
        {"input", "udp", "9", "any", "drop", ""},
        {"input", "tcp", "{ 22, 80-90 }", "10.0.0.0/8", "jump sub", ""},
        {"sub", "icmp", "any", "any", "reject", "icmp type echo-request"},
    };
    for (const auto& e : expected_rules) {
        const bool found = std::any_of(foreign.begin(), foreign.end(), [&](const auto& rule) {
            return fw::rule_value(rule, fw::KEYS_TABLE) == "ip admin" &&
                   fw::rule_value(rule, fw::KEYS_CHAIN) == e.chain &&
                   fw::rule_value(rule, fw::KEYS_PROTOCOL) == e.protocol &&
                   fw::rule_value(rule, fw::KEYS_LOCAL_PORT) == e.localport &&
                   fw::rule_value(rule, fw::KEYS_REMOTE_IP) == e.remote_ip &&
                   fw::rule_value(rule, fw::KEYS_ACTION) == e.action &&
                   fw::rule_value(rule, fw::KEYS_DETAILS) == e.details;
        });
        EXPECT_TRUE(found) << e.chain << " " << e.action;
    }
    if (have_iptables()) {
        const bool found = std::any_of(foreign.begin(), foreign.end(), [](const auto& rule) {
            return fw::rule_value(rule, fw::KEYS_TABLE) == "ip filter" &&
                   fw::rule_value(rule, fw::KEYS_LOCAL_PORT) == "7" &&
                   fw::rule_value(rule, fw::KEYS_ACTION) == "drop";
        });
        EXPECT_TRUE(found);
    }
    for (const auto& rule : *listing.entries) {
        if (fw::rule_value(rule, fw::KEYS_NAME) == "Quorvel_Allow_UDP_9_in") {
            // The admin table drops what this allows.
            EXPECT_NE(fw::rule_value(rule, fw::KEYS_WARNING).find("ip admin"), std::string::npos);
        }
    }
    for (const auto& rule : foreign) {
        const auto r = fw::delete_rule(fw::rule_value(rule, fw::KEYS_NAME), "in", rule);
        EXPECT_FALSE(r.success);
    }
    EXPECT_FALSE(fw::delete_rule("admin-rule", "in").success);
    ASSERT_TRUE(fw::set_firewall_state(false).success);
    ASSERT_TRUE(fw::set_firewall_state(true).success);
    // TearDown checks the other tables are untouched.
}

}  // namespace
