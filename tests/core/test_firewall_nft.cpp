#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/process.h"
#include "core/firewall.h"
#include "core/firewall/nft_json.h"
#include "support/fake_nft.h"
#include "support/test_support.h"

namespace fw = core::firewall;
namespace nft = core::firewall::nft;
using Argv = std::vector<std::string>;

namespace {

// The shapes `nft -j list ruleset` prints (nft 1.0.6): the program's table,
// a plain table with a regular chain reached by a jump and a drop policy,
// what iptables-nft leaves, an IPv6 table on the output hook with a goto and
// a named set, and a bridge table whose input hook is not the host's.
const char* const RULESET = R"({"nftables": [
{"metainfo": {"version": "1.0.6", "release_name": "Lester Gooch #5", "json_schema_version": 1}},
{"table": {"family": "inet", "name": "quorvel", "handle": 1}},
{"chain": {"family": "inet", "table": "quorvel", "name": "input", "handle": 1, "type": "filter", "hook": "input", "prio": 0, "policy": "accept"}},
{"chain": {"family": "inet", "table": "quorvel", "name": "output", "handle": 2, "type": "filter", "hook": "output", "prio": 0, "policy": "accept"}},
{"rule": {"family": "inet", "table": "quorvel", "chain": "input", "handle": 3, "comment": "Quorvel_Block_TCP_445_in", "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 445}}, {"drop": null}]}},
{"rule": {"family": "inet", "table": "quorvel", "chain": "input", "handle": 4, "comment": "Quorvel_Block_IP_fe80::1_in", "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "ip6", "field": "saddr"}}, "right": "fe80::1"}}, {"drop": null}]}},
{"rule": {"family": "inet", "table": "quorvel", "chain": "input", "handle": 6, "comment": "Quorvel_Allow_Any_53_in", "expr": [{"match": {"op": "==", "left": {"meta": {"key": "l4proto"}}, "right": {"set": ["tcp", "udp"]}}}, {"match": {"op": "==", "left": {"payload": {"protocol": "th", "field": "dport"}}, "right": 53}}, {"accept": null}]}},
{"rule": {"family": "inet", "table": "quorvel", "chain": "input", "handle": 7, "comment": "Quorvel_Allow_TCP_3306_in", "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 3306}}, {"accept": null}]}},
{"rule": {"family": "inet", "table": "quorvel", "chain": "input", "handle": 10, "comment": "Quorvel_Allow_TCP_8080_in", "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 8080}}, {"accept": null}]}},
{"rule": {"family": "inet", "table": "quorvel", "chain": "output", "handle": 8, "comment": "Quorvel_Block_IP_10_0_0_5_out", "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "daddr"}}, "right": "10.0.0.5"}}, {"drop": null}]}},
{"table": {"family": "ip", "name": "other", "handle": 2}},
{"chain": {"family": "ip", "table": "other", "name": "c", "handle": 1}},
{"chain": {"family": "ip", "table": "other", "name": "in", "handle": 2, "type": "filter", "hook": "input", "prio": 10, "policy": "drop"}},
{"rule": {"family": "ip", "table": "other", "chain": "c", "handle": 5, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "icmp", "field": "type"}}, "right": "echo-request"}}, {"reject": {"type": "icmp", "expr": "port-unreachable"}}]}},
{"rule": {"family": "ip", "table": "other", "chain": "in", "handle": 4, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": {"set": [22, {"range": [80, 90]}]}}}, {"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "saddr"}}, "right": {"prefix": {"addr": "10.0.0.0", "len": 8}}}}, {"jump": {"target": "c"}}]}},
{"rule": {"family": "ip", "table": "other", "chain": "in", "handle": 6, "expr": [{"match": {"op": "in", "left": {"ct": {"key": "state"}}, "right": ["established", "related"]}}, {"accept": null}]}},
{"rule": {"family": "ip", "table": "other", "chain": "in", "handle": 9, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 8080}}, {"accept": null}]}},
{"table": {"family": "ip", "name": "filter", "handle": 3}},
{"chain": {"family": "ip", "table": "filter", "name": "INPUT", "handle": 1, "type": "filter", "hook": "input", "prio": 0, "policy": "accept"}},
{"rule": {"family": "ip", "table": "filter", "chain": "INPUT", "handle": 2, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "saddr"}}, "right": "10.1.2.3"}}, {"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 3306}}, {"counter": {"packets": 0, "bytes": 0}}, {"drop": null}]}},
{"table": {"family": "ip6", "name": "v6", "handle": 5, "flags": "dormant"}},
{"chain": {"family": "ip6", "table": "v6", "name": "out", "handle": 1, "type": "filter", "hook": "output", "prio": 0, "policy": "accept"}},
{"chain": {"family": "ip6", "table": "v6", "name": "x", "handle": 2}},
{"rule": {"family": "ip6", "table": "v6", "chain": "out", "handle": 3, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "icmpv6", "field": "type"}}, "right": {"set": ["nd-neighbor-solicit", "echo-request"]}}}, {"accept": null}]}},
{"rule": {"family": "ip6", "table": "v6", "chain": "out", "handle": 4, "expr": [{"match": {"op": "!=", "left": {"payload": {"protocol": "ip6", "field": "daddr"}}, "right": "::1"}}, {"goto": {"target": "x"}}]}},
{"rule": {"family": "ip6", "table": "v6", "chain": "x", "handle": 5, "comment": "admin", "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "sport"}}, "right": "@ports"}}, {"drop": null}]}},
{"table": {"family": "bridge", "name": "br", "handle": 6}},
{"chain": {"family": "bridge", "table": "br", "name": "in", "handle": 1, "type": "filter", "hook": "input", "prio": 0, "policy": "accept"}},
{"rule": {"family": "bridge", "table": "br", "chain": "in", "handle": 2, "expr": [{"drop": null}]}}
]})";

const fw::FirewallRule* find(const std::vector<fw::FirewallRule>& rules, const std::string& table,
                             const std::string& handle) {
    for (const auto& r : rules)
        if (r.at("table") == table && r.at("handle") == handle) return &r;
    return nullptr;
}

TEST(NftListing, EveryRuleOfTheHookWithItsFields) {
    const auto set = nft::parse_ruleset(RULESET);
    ASSERT_TRUE(set);
    struct Case {
        const char* direction;
        const char* table;
        const char* handle;
        const char* name;
        const char* protocol;
        const char* localport;
        const char* remote_ip;
        const char* action;
        const char* own;
        const char* details;
    };
    const Case cases[] = {
        {"in", "inet quorvel", "3", "Quorvel_Block_TCP_445_in", "tcp", "445", "any", "drop", "yes",
         ""},
        {"in", "inet quorvel", "4", "Quorvel_Block_IP_fe80::1_in", "any", "any", "fe80::1", "drop",
         "yes", ""},
        {"in", "inet quorvel", "6", "Quorvel_Allow_Any_53_in", "{ tcp, udp }", "53", "any",
         "accept", "yes", ""},
        {"in", "ip other", "5", "#5", "icmp", "any", "any", "reject", "no",
         "icmp type echo-request"},
        {"in", "ip other", "4", "#4", "tcp", "{ 22, 80-90 }", "10.0.0.0/8", "jump c", "no", ""},
        {"in", "ip other", "6", "#6", "any", "any", "any", "accept", "no",
         "ct state established,related"},
        {"in", "ip filter", "2", "#2", "tcp", "3306", "10.1.2.3", "drop", "no", ""},
        {"out", "inet quorvel", "8", "Quorvel_Block_IP_10_0_0_5_out", "any", "any", "10.0.0.5",
         "drop", "yes", ""},
        {"out", "ip6 v6", "3", "#3", "icmpv6", "any", "any", "accept", "no",
         "icmpv6 type { nd-neighbor-solicit, echo-request }"},
        {"out", "ip6 v6", "4", "#4", "any", "any", "!= ::1", "goto x", "no", ""},
        {"out", "ip6 v6", "5", "admin", "udp", "@ports", "any", "drop", "no", ""},
    };
    const auto in = nft::rules_for(*set, "in");
    const auto out = nft::rules_for(*set, "out");
    EXPECT_EQ(in.size(), 10u);  // the bridge table's input hook is not the host's
    EXPECT_EQ(out.size(), 4u);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.direction) + " " + c.table + " #" + c.handle);
        const auto* r = find(std::string(c.direction) == "in" ? in : out, c.table, c.handle);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(fw::rule_value(*r, fw::KEYS_NAME), c.name);
        EXPECT_EQ(fw::rule_value(*r, fw::KEYS_PROTOCOL), c.protocol);
        EXPECT_EQ(fw::rule_value(*r, fw::KEYS_LOCAL_PORT), c.localport);
        EXPECT_EQ(fw::rule_value(*r, fw::KEYS_REMOTE_IP), c.remote_ip);
        EXPECT_EQ(fw::rule_value(*r, fw::KEYS_ACTION), c.action);
        EXPECT_EQ(fw::rule_value(*r, fw::KEYS_OWN), c.own);
        EXPECT_EQ(fw::rule_value(*r, fw::KEYS_DETAILS), c.details);
        EXPECT_EQ(fw::rule_value(*r, fw::KEYS_DIRECTION), c.direction);
    }
    // A dormant table's rules are listed, as not enabled.
    EXPECT_EQ(fw::rule_value(*find(out, "ip6 v6", "3"), fw::KEYS_ENABLED), "No");
    EXPECT_EQ(fw::rule_value(*find(in, "ip filter", "2"), fw::KEYS_ENABLED), "Yes");
    // A ruleset too large is listed up to the bound.
    EXPECT_EQ(nft::rules_for(*set, "in", 3).size(), 3u);
}

TEST(NftListing, AnOwnAllowOverruledElsewhereSaysSo) {
    const auto in = nft::rules_for(*nft::parse_ruleset(RULESET), "in");
    // Dropped by the iptables rule of another table.
    EXPECT_EQ(fw::rule_value(*find(in, "inet quorvel", "7"), fw::KEYS_WARNING),
              "La tabla ip filter descarta el puerto 3306 (cadena INPUT, regla #2): esta regla no "
              "lo abre.");
    // Not accepted by a chain whose policy drops.
    EXPECT_EQ(fw::rule_value(*find(in, "inet quorvel", "6"), fw::KEYS_WARNING),
              "La cadena in de la tabla ip other descarta lo que no acepta: esta regla no abre el "
              "puerto 53.");
    // Accepted there too: nothing to say; and block rules never get a warning.
    EXPECT_EQ(fw::rule_value(*find(in, "inet quorvel", "10"), fw::KEYS_WARNING), "");
    EXPECT_EQ(fw::rule_value(*find(in, "inet quorvel", "3"), fw::KEYS_WARNING), "");
}

TEST(NftListing, TablesAndTheirDormantFlag) {
    // nft 1.0.6 prints the flag of a dormant table as a stray text.
    const auto set = nft::parse_ruleset(R"({"nftables": [
        {"table": {"family": "inet", "name": "a", "handle": 1}},
        {"table": {"family": "inet", "name": "b", "handle": 2, "flags": "dormant"}},
        {"table": {"family": "inet", "name": "c", "handle": 3, "flags": ["dormant"]}},
        {"table": {"family": "inet", "name": "d", "handle": 4, "flags": "Lester Gooch #5"}},
        {"table": {"family": "inet", "name": "e", "handle": 5, "flags": ["owner"]}}]})");
    ASSERT_TRUE(set);
    ASSERT_EQ(set->tables.size(), 5u);
    const bool dormant[] = {false, true, true, true, false};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(set->tables[i].dormant, dormant[i]) << i;
}

TEST(NftListing, TextThatIsNotTheListingIsRefusedWithoutThrowing) {
    for (const char* text :
         {"", "Error: No such file or directory", "[1, 2]", R"({"nftables": 3})"})
        EXPECT_FALSE(nft::parse_ruleset(text)) << text;
    // Fields of the wrong kind read as missing.
    const auto set = nft::parse_ruleset(R"({"nftables": [7, {"rule": {"family": 1, "handle": "x",
        "expr": {"drop": null}}}, {"chain": []}, {"rule": {"family": "ip", "expr": [3, {}, {"match": 5}]}}]})");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->rules.size(), 2u);
    EXPECT_TRUE(set->chains.empty());
}

TEST(NftListing, PortsTaken) {
    struct Case {
        const char* ports;
        int port;
        bool taken;
    };
    const Case cases[] = {
        {"22", 22, true},
        {"22", 23, false},
        {"{ 22, 80-90 }", 85, true},
        {"{ 22, 80-90 }", 91, false},
        {"!= 22", 23, true},
        {"!= 22", 22, false},
        {"@ports", 22, false},
        {"any", 22, false},
        {"1-65535", 65535, true},
        {"99999999999", 1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(nft::ports_take(c.ports, c.port), c.taken) << c.ports;
}

#ifndef _WIN32
// --- The operations over a stand-in nft --------------------------------------------

const char* const NO_TABLES = R"({"nftables": [{"metainfo": {"version": "1.0.6"}}]})";
const char* const DORMANT_OWN = R"({"nftables": [
{"table": {"family": "inet", "name": "quorvel", "handle": 1, "flags": "x"}},
{"chain": {"family": "inet", "table": "quorvel", "name": "input", "handle": 1, "type": "filter", "hook": "input", "prio": 0, "policy": "accept"}},
{"chain": {"family": "inet", "table": "quorvel", "name": "output", "handle": 2, "type": "filter", "hook": "output", "prio": 0, "policy": "accept"}}
]})";

Argv ensure(bool dormant) {
    Argv a = {"add", "table", "inet", "quorvel"};
    if (dormant) a.insert(a.end(), {"{", "flags", "dormant", ";", "}"});
    for (const char* hook : {"input", "output"})
        a.insert(a.end(), {";", "add", "chain", "inet", "quorvel", hook, "{", "type", "filter",
                           "hook", hook, "priority", "0", ";", "policy", "accept", ";", "}"});
    return a;
}

Argv with(Argv head, const Argv& tail) {
    head.push_back(";");
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class NftRun : public ::testing::Test {
  protected:
    void SetUp() override { nft.ruleset(NO_TABLES); }
    qvtest::FakeNft nft;
};

TEST_F(NftRun, AdditionsAreOneBatchAfterTheTableAndChains) {
    const Argv list_chains = {"-j", "list", "chains"};
    struct Case {
        std::function<core::OpResult()> op;
        Argv rule;
        const char* message;
    };
    const Case cases[] = {
        {[] { return fw::block_port(8080); },
         {"add", "rule", "inet", "quorvel", "input", "tcp", "dport", "8080", "drop", "comment",
          "\"Quorvel_Block_TCP_8080_in\""},
         "Puerto 8080/TCP bloqueado (in)."},
        {[] { return fw::allow_port(53, "Any", "out"); },
         {"add", "rule", "inet", "quorvel", "output", "meta", "l4proto", "{", "tcp,", "udp", "}",
          "th", "sport", "53", "accept", "comment", "\"Quorvel_Allow_Any_53_out\""},
         "Puerto 53/Any permitido (out)."},
        {[] { return fw::block_ip("10.0.0.5"); },
         {"add", "rule", "inet", "quorvel", "input", "ip", "saddr", "10.0.0.5", "drop", "comment",
          "\"Quorvel_Block_IP_10_0_0_5_in\""},
         "IP 10.0.0.5 bloqueada (in)."},
        {[] { return fw::block_ip("fe80::1", "out"); },
         {"add", "rule", "inet", "quorvel", "output", "ip6", "daddr", "fe80::1", "drop", "comment",
          "\"Quorvel_Block_IP_fe80::1_out\""},
         "IP fe80::1 bloqueada (out)."},
    };
    for (const auto& c : cases) {
        nft.clear_runs();
        const auto r = c.op();
        EXPECT_TRUE(r.success) << r.message;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(nft.runs(), (std::vector<Argv>{list_chains, with(ensure(false), c.rule)}));
    }
    // A dormant table stays dormant when a rule is added.
    nft.ruleset(DORMANT_OWN);
    nft.clear_runs();
    EXPECT_TRUE(fw::block_port(22).success);
    EXPECT_EQ(nft.runs().back(),
              with(ensure(true), {"add", "rule", "inet", "quorvel", "input", "tcp", "dport", "22",
                                  "drop", "comment", "\"Quorvel_Block_TCP_22_in\""}));
}

TEST_F(NftRun, BadInputIsRefusedBeforeNftRuns) {
    const std::pair<core::OpResult, const char*> cases[] = {
        {fw::block_port(0), "Puerto 0 no válido (1-65535)."},
        {fw::allow_port(65536), "Puerto 65536 no válido (1-65535)."},
        {fw::block_port(80, "ICMP"), "Protocolo ICMP no válido (TCP, UDP, Any)."},
        {fw::block_port(80, "TCP", "up"), "Dirección up no válida (in, out)."},
        {fw::block_ip("999.1.1.1"), "IP 999.1.1.1 no válida."},
        {fw::block_ip("10.1.2.3 "), "IP 10.1.2.3  no válida."},
        {fw::block_ip("10.1.2.3", "in", "x\" drop; flush ruleset"),
         "Nombre de regla no válido: x\" drop; flush ruleset"},
        {fw::unblock_ip("10.1.2"), "IP 10.1.2 no válida."},
    };
    for (const auto& [r, message] : cases) {
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, message);
    }
    EXPECT_TRUE(nft.runs().empty());
}

TEST_F(NftRun, ARefusalIsNftsOwnWords) {
    nft.err("Error: Could not process rule: Operation not permitted\n");
    nft.code(1);
    const auto r = fw::block_port(8080);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "Error: Could not process rule: Operation not permitted");
    EXPECT_EQ(nft.runs().size(), 1u);  // refused at the listing: nothing was added
    EXPECT_TRUE(fw::get_firewall_state().empty());
    EXPECT_FALSE(fw::read_rules("in").entries);
}

TEST_F(NftRun, AStoppedListingSaysSo) {
    nft.ruleset(RULESET);
    std::atomic<bool> stop{true};
    for (const auto& r : {fw::read_rules("in", &stop), fw::read_rules("out", &stop)}) {
        EXPECT_FALSE(r.entries);
        EXPECT_EQ(r.message, "Detenido.");
    }
    const auto blocked = fw::read_blocked_ips(&stop);
    EXPECT_FALSE(blocked.entries);
    EXPECT_EQ(blocked.message, "Detenido.");
}

TEST_F(NftRun, StateIsTheOwnTable) {
    EXPECT_EQ(fw::get_firewall_state(), (fw::ProfileStates{{"Quorvel", "ON"}}));
    nft.ruleset(DORMANT_OWN);
    EXPECT_EQ(fw::get_firewall_state(), (fw::ProfileStates{{"Quorvel", "OFF"}}));
    // Tables as their chains name them.
    nft.ruleset(R"({"nftables": [
{"chain": {"family": "inet", "table": "quorvel", "name": "input", "handle": 1, "type": "filter", "hook": "input", "prio": 0, "policy": "accept"}},
{"chain": {"family": "ip", "table": "filter", "name": "INPUT", "handle": 1, "type": "filter", "hook": "input", "prio": 0, "policy": "accept"}},
{"chain": {"family": "inet", "table": "firewalld", "name": "filter_INPUT", "handle": 1, "type": "filter", "hook": "input", "prio": 10, "policy": "accept"}}
]})");
    EXPECT_EQ(fw::get_firewall_state(), (fw::ProfileStates{{"Quorvel", "ON"}}));
    EXPECT_EQ(fw::read_other_tables().entries,
              (std::vector<std::string>{"ip filter", "inet firewalld"}));

    nft.clear_runs();
    EXPECT_TRUE(fw::set_firewall_state(false).success);
    EXPECT_TRUE(fw::set_firewall_state(true).success);
    EXPECT_EQ(nft.runs(), (std::vector<Argv>{ensure(true), ensure(false)}));
}

TEST_F(NftRun, DeletionTakesOnlyOwnRulesByHandle) {
    nft.ruleset(RULESET);
    nft.clear_runs();
    auto r = fw::unblock_ip("10.0.0.5", "out");
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message, "Regla Quorvel_Block_IP_10_0_0_5_out eliminada.");
    EXPECT_EQ(nft.runs().back(),
              (Argv{"delete", "rule", "inet", "quorvel", "output", "handle", "8"}));
    // The name in the other direction, another table's comment, or a handle
    // that is not the named rule's: nothing runs.
    nft.clear_runs();
    for (const auto& [name, dir, handle] :
         {std::tuple{"Quorvel_Block_IP_10_0_0_5_out", "in", ""}, std::tuple{"admin", "out", ""},
          std::tuple{"Quorvel_Block_TCP_445_in", "in", "4"}}) {
        r = fw::delete_rule(name, dir,
                            handle[0] ? fw::FirewallRule{{"handle", handle}} : fw::FirewallRule{});
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message,
                  std::string("No hay ninguna regla ") + name + " de Quorvel (" + dir + ").");
    }
    for (const auto& run : nft.runs()) EXPECT_NE(run[0], "delete");
    EXPECT_TRUE(fw::delete_rule("Quorvel_Block_TCP_445_in", "in", {{"handle", "3"}}).success);
    EXPECT_EQ(nft.runs().back(),
              (Argv{"delete", "rule", "inet", "quorvel", "input", "handle", "3"}));

    const auto blocked = fw::get_blocked_ips();
    ASSERT_EQ(blocked.size(), 2u);
    EXPECT_EQ(blocked[0].ip, "fe80::1");
    EXPECT_EQ(blocked[0].direction, "in");
    EXPECT_EQ(blocked[1].rule, "Quorvel_Block_IP_10_0_0_5_out");
    EXPECT_EQ(fw::get_rules("in").size(), 10u);
}

// Run as another user: nft's right, CAP_NET_ADMIN, counts as administrator.
TEST(NftAdmin, ChildSays) {
    if (!std::getenv("QV_SAY_ADMIN")) GTEST_SKIP() << "started by NftAdmin.RootOrNetAdmin";
    std::printf("is_admin=%d\n", fw::is_admin() ? 1 : 0);
}

TEST(NftAdmin, RootOrNetAdmin) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
    if (!core::proc::find_program("setpriv")) GTEST_SKIP() << "needs setpriv (util-linux)";
    EXPECT_TRUE(fw::is_admin());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    qvtest::ScopedEnv say("QV_SAY_ADMIN", "1");
    for (const auto& [caps, expected] :
         {std::pair{"+net_admin", "is_admin=1"}, std::pair{"-all", "is_admin=0"}}) {
        const auto r = core::proc::run(
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
             std::string("--inh-caps=") + caps, std::string("--ambient-caps=") + caps, self,
             "--gtest_filter=NftAdmin.ChildSays"},
            std::chrono::seconds(30));
        EXPECT_NE(r.out.find(expected), std::string::npos) << caps << "\n" << r.out << r.err;
    }
}

TEST(NftMissing, TheNoticeNamesThePackage) {
    qvtest::TempDir empty;
    qvtest::ScopedEnv path("PATH", empty.path().string());
    EXPECT_EQ(fw::backend(), fw::Backend::none);
    EXPECT_EQ(fw::unavailable_text(),
              "El Firewall de Windows no está disponible en este sistema. El cortafuegos de Linux "
              "(nftables) no está disponible: instala el paquete de Debian nftables (apt install "
              "nftables).");
}
#endif

}  // namespace
