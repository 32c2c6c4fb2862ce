#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/dynlib.h"
#include "core/pcap_api.h"
#include "core/platform.h"
#include "core/ssh_api.h"

namespace {

TEST(Facilities, MissingLibraryIsAMissingFacilityNotACrash) {
    core::DynLib lib;
    EXPECT_FALSE(lib.open({"libquorvel-does-not-exist.so.9", "quorvel-missing.dll"}));
    EXPECT_FALSE(lib.is_open());
    EXPECT_EQ(lib.symbol("pcap_open_live"), nullptr);
    EXPECT_FALSE(lib.error().empty());
}

#ifndef _WIN32
TEST(Facilities, PacketFacilityLoadsWithEveryEntryPoint) {
    const auto* api = core::pcap::api();
    ASSERT_NE(api, nullptr) << core::pcap::load_error();
    EXPECT_NE(std::string(api->lib_version()).find("libpcap"), std::string::npos);
    // A dead handle compiles filters without any rights: the table is usable.
    core::pcap::pcap_t* dead = api->open_dead(core::pcap::DLT_EN10MB, 65535);
    ASSERT_NE(dead, nullptr);
    core::pcap::bpf_program prog{};
    EXPECT_EQ(api->compile(dead, &prog, "icmp or arp", 1, core::pcap::NETMASK_UNKNOWN), 0);
    EXPECT_GT(prog.bf_len, 0u);
    api->freecode(&prog);
    EXPECT_EQ(api->compile(dead, &prog, "not a filter ((", 1, core::pcap::NETMASK_UNKNOWN), -1);
    EXPECT_NE(std::string(api->geterr(dead)), "");
    api->close(dead);
}

TEST(Facilities, SshClientLoads) {
    const auto* api = core::ssh::api();
    ASSERT_NE(api, nullptr) << core::ssh::load_error();
    core::ssh::session s = api->new_session();
    ASSERT_NE(s, nullptr);
    api->free_session(s);
}

TEST(Facilities, AdminIsTheRealUserId) {
    EXPECT_EQ(core::is_admin(), ::getuid() == 0);
    EXPECT_FALSE(core::executable_dir().empty());
    if (::getuid() != 0) GTEST_SKIP() << "needs root to make an effective-only root";
    // Real user nobody, effective root: still not an administrator.
    ASSERT_EQ(::setresuid(65534, 0, 0), 0);
    const bool effective_only = core::is_admin();
    ASSERT_EQ(::setresuid(0, 0, 0), 0);
    EXPECT_FALSE(effective_only);
    EXPECT_TRUE(core::is_admin());
}
#endif

}  // namespace
