#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "core/base/dynlib.h"
#include "core/base/facility_flag.h"
#include "core/base/platform.h"
#include "core/net/packet_driver.h"
#include "core/net/pcap_api.h"
#include "core/net/ssh_api.h"
#include "core/scanner.h"

namespace {

TEST(Facilities, MissingLibraryIsAMissingFacilityNotACrash) {
    core::DynLib lib;
    EXPECT_FALSE(lib.open({"libquorvel-does-not-exist.so.9", "quorvel-missing.dll"}));
    EXPECT_FALSE(lib.is_open());
    EXPECT_EQ(lib.symbol("pcap_open_live"), nullptr);
    EXPECT_FALSE(lib.error().empty());
}

// Facilities that the machine running the tests is known to lack, by the
// runner's word ("pcap ssh"): those must count as missing, with a reason.
bool expected_missing(const std::string& facility) {
    const char* list = std::getenv("QV_EXPECT_MISSING");
    return list && (" " + std::string(list) + " ").find(" " + facility + " ") != std::string::npos;
}

TEST(Facilities, AbsentLibrariesMakeTheFacilitiesMissing) {
    if (expected_missing("pcap")) {
        EXPECT_EQ(core::pcap::api(), nullptr);
        EXPECT_STRNE(core::pcap::load_error(), "");
    }
    if (expected_missing("ssh")) {
        EXPECT_EQ(core::ssh::api(), nullptr);
        EXPECT_STRNE(core::ssh::load_error(), "");
    }
    // The ARP sweep and driver capture are chosen only when the driver loaded.
    EXPECT_EQ(core::scanner::PACKET_DRIVER_AVAILABLE, core::pcap::api() != nullptr);
    EXPECT_EQ(core::pcap::api() == nullptr, std::string(core::pcap::load_error()) != "");
    EXPECT_EQ(core::pcap::api() == nullptr, core::pcap::absence() != core::pcap::Absence::none);
    EXPECT_EQ(core::ssh::api() == nullptr, std::string(core::ssh::load_error()) != "");
}

// A packet library that is missing, or loaded but lists no device, is
// explained by the state of its driver's service: a stopped one is named as
// such, not as a missing install.
TEST(Facilities, PacketDriverAbsenceFollowsItsService) {
    using core::pcap::Absence;
    using core::pcap::DriverService;
    struct Case {
        bool loaded;
        DriverService service;
        Absence expected;
    };
    const Case cases[] = {
        {false, DriverService::absent, Absence::not_installed},
        {false, DriverService::running, Absence::not_installed},
        {false, DriverService::stopped, Absence::service_stopped},
        {true, DriverService::stopped, Absence::service_stopped},
        {true, DriverService::running, Absence::none},
        {true, DriverService::absent, Absence::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::pcap::absence_of(c.loaded, c.service), c.expected)
            << c.loaded << " " << static_cast<int>(c.service);
}

// A facility is probed the first time its flag is read, once; a test's
// assignment fixes the answer without probing.
TEST(Facilities, FlagProbedOnceWhenFirstRead) {
    static int probes = 0;
    core::FacilityFlag found{[] {
        ++probes;
        return true;
    }};
    EXPECT_EQ(probes, 0);
    EXPECT_TRUE(found);
    EXPECT_TRUE(found);
    EXPECT_EQ(probes, 1);
    found = false;
    EXPECT_FALSE(found);
    core::FacilityFlag set{[] {
        ++probes;
        return true;
    }};
    set = false;
    EXPECT_FALSE(set);
    EXPECT_EQ(probes, 1);
}

#ifdef _WIN32
bool in_administrators_group() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                  0, 0, 0, 0, 0, &admins))
        return false;
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
    FreeSid(admins);
    return member != FALSE;
}

TEST(Facilities, AdminIsMembershipOfTheAdministratorsGroup) {
    EXPECT_EQ(core::is_admin(), in_administrators_group());
}

TEST(Facilities, ExecutableDirHoldsTheTestProgram) {
    const std::string dir = core::executable_dir();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(std::filesystem::exists(dir + "\\test_core_facilities.exe")) << dir;
}

TEST(Facilities, SystemLibrariesLoadByNameAndByFullPath) {
    core::DynLib by_name;
    ASSERT_TRUE(by_name.open({"quorvel-missing.dll", "ws2_32.dll"})) << by_name.error();
    EXPECT_NE(by_name.symbol("WSAStartup"), nullptr);
    EXPECT_EQ(by_name.symbol("quorvel_no_such_symbol"), nullptr);

    char sys[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(sys, MAX_PATH), 0u);
    const std::string full = std::string(sys) + "\\iphlpapi.dll";
    core::DynLib by_path;
    ASSERT_TRUE(by_path.open({full.c_str()})) << by_path.error();
    EXPECT_NE(by_path.symbol("GetAdaptersAddresses"), nullptr);
}
#endif

TEST(Facilities, PacketFacilityLoadsWithEveryEntryPoint) {
    const auto* api = core::pcap::api();
#ifdef _WIN32
    if (!api) GTEST_SKIP() << "no packet driver here (" << core::pcap::load_error() << ")";
#endif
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
#ifdef _WIN32
    if (!api) GTEST_SKIP() << "no SSH client library here (" << core::ssh::load_error() << ")";
#endif
    ASSERT_NE(api, nullptr) << core::ssh::load_error();
    core::ssh::session s = api->new_session();
    ASSERT_NE(s, nullptr);
    api->free_session(s);
}

#ifndef _WIN32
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
