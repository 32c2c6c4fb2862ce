// The switch MAC table read by the Windows program, run under wine inside the
// SSH switch lab's namespace (tests/lab/hosts/lab.sh) from the unpacked
// Windows package, so the ssh.dll it loads is the one the package carries.
// scripts/windows-test.sh sets the lab up and passes what it knows:
//
//   QV_SWITCH_PASSWORD      the lab user's password
//   QV_SWITCH_FINGERPRINT   the lab host key's fingerprint as ssh-keygen prints it
//   QV_SWITCH_KEY           the lab host key's public line (hostkey.pub)
//   QV_SWITCH_OTHER_KEY     another ed25519 public line, for a changed key
//
// Without them every test skips. The known-hosts store is the default one,
// %APPDATA%\Quorvel\known_hosts, removed before each test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/hosts.h"
#include "support/host_key_answers.h"

namespace {

namespace hosts = core::hosts;
using hosts::MacTableEntry;

const std::string kHost = "127.0.0.1";
const std::string kUser = "qv9sw";
constexpr int kPort = 2222;

const std::vector<MacTableEntry> kTable = {
    {"1", "00:11:22:33:44:55", "DYNAMIC", "Gi1/0/1"},
    {"10", "00:A1:22:AA:BB:CC", "DYNAMIC", "Gi1/0/5"},
    {"20", "AA:BB:CC:DD:EE:FF", "STATIC", "Po1"},
    {"100", "00:50:56:C0:00:01", "DYNAMIC", "Gi1/0/24"},
};

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using Asked = qvtest::HostKeyQuestions;
using qvtest::answering;

class WineSwitch : public ::testing::Test {
  protected:
    void SetUp() override {
        if (env("QV_SWITCH_PASSWORD").empty())
            GTEST_SKIP() << "no switch lab (scripts/windows-test.sh sets it up as root)";
        ASSERT_TRUE(hosts::ssh_client_available()) << "ssh.dll did not load";
        store_ = hosts::known_hosts_path();
        std::filesystem::remove(store_);
    }

    // The store as an accepted read leaves it, with this key line's type and key.
    void record(const std::string& public_line) {
        std::filesystem::create_directories(std::filesystem::path(store_).parent_path());
        std::istringstream fields(public_line);
        std::string type, key;
        fields >> type >> key;
        std::ofstream(store_, std::ios::binary)
            << "[" << kHost << "]:" << kPort << " " << type << " " << key << "\n";
    }

    std::string password_ = env("QV_SWITCH_PASSWORD");
    std::string store_;
};

TEST_F(WineSwitch, StoreIsInTheUsersApplicationData) {
    const std::string appdata = env("APPDATA");
    ASSERT_FALSE(appdata.empty());
    EXPECT_EQ(std::filesystem::path(store_),
              std::filesystem::path(appdata) / "Quorvel" / "known_hosts");
}

TEST_F(WineSwitch, FirstReadAsksOnceStoresTheKeyAndGivesTheTable) {
    Asked asked;
    const auto first = hosts::get_cisco_mac_table(kHost, kUser, password_, kPort, std::nullopt,
                                                  answering(asked, true));
    ASSERT_TRUE(first.entries.has_value()) << first.message;
    EXPECT_EQ(*first.entries, kTable);
    EXPECT_EQ(asked.times, 1);
    EXPECT_EQ(asked.host, kHost);
    EXPECT_EQ(asked.type, "ssh-ed25519");
    EXPECT_EQ(asked.fingerprint, env("QV_SWITCH_FINGERPRINT"));
    std::istringstream key(env("QV_SWITCH_KEY"));
    std::string type, b64;
    key >> type >> b64;
    const std::string stored = read_file(store_);
    EXPECT_EQ(stored.rfind("[127.0.0.1]:2222 ssh-ed25519 " + b64, 0), 0u) << stored;

    const auto again = hosts::get_cisco_mac_table(kHost, kUser, password_, kPort, std::nullopt,
                                                  answering(asked, true));
    ASSERT_TRUE(again.entries.has_value()) << again.message;
    EXPECT_EQ(*again.entries, kTable);
    EXPECT_EQ(asked.times, 1);
}

TEST_F(WineSwitch, RefusedKeyEndsBeforeLoginAndStoresNothing) {
    Asked asked;
    const auto r = hosts::get_cisco_mac_table(kHost, kUser, password_, kPort, std::nullopt,
                                              answering(asked, false));
    EXPECT_FALSE(r.entries.has_value());
    EXPECT_NE(r.message.find("no fue aceptada"), std::string::npos) << r.message;
    EXPECT_EQ(asked.times, 1);
    EXPECT_FALSE(std::filesystem::exists(store_));
}

TEST_F(WineSwitch, ChangedKeyEndsWithoutAskingAndKeepsTheStore) {
    record(env("QV_SWITCH_OTHER_KEY"));
    const std::string recorded = read_file(store_);
    Asked asked;
    const auto r = hosts::get_cisco_mac_table(kHost, kUser, password_, kPort, std::nullopt,
                                              answering(asked, true));
    EXPECT_FALSE(r.entries.has_value());
    EXPECT_NE(r.message.find("no coincide con la registrada"), std::string::npos) << r.message;
    EXPECT_EQ(asked.times, 0);
    EXPECT_EQ(read_file(store_), recorded);
}

TEST_F(WineSwitch, WrongPasswordIsAnAuthenticationFailure) {
    record(env("QV_SWITCH_KEY"));
    const auto r = hosts::get_cisco_mac_table(kHost, kUser, "not-the-password", kPort);
    EXPECT_FALSE(r.entries.has_value());
    EXPECT_EQ(r.message, "Autenticación fallida: usuario o contraseña incorrectos.");
}

}  // namespace
