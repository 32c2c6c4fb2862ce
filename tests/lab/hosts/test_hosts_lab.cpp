// get_cisco_mac_table against a real OpenSSH server whose user's login shell
// behaves like a Cisco CLI. The test process joins the lab namespace, so every
// connection stays on that namespace's loopback.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/base/process.h"
#include "core/hosts.h"
#include "support/host_key_answers.h"
#include "support/test_support.h"

#ifdef QV_HOSTS_LAB_UI
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include "core/scanner.h"
#include "support/box_watcher.h"
#include "ui/network_facts.h"
#include "ui/tab_discovery.h"
#include "ui/tab_hosts.h"
#include "ui/worker.h"
#endif

namespace {

namespace hosts = core::hosts;
using core::hosts::MacTableEntry;
using qvtest::answering;
using namespace std::chrono_literals;

const std::string kUser = "qv9sw";
const std::string kPassword = "qv9-Lab-pass";
const std::string kEnable = "qv9-enable-secret";
const std::string kHost = "127.0.0.1";

const std::vector<MacTableEntry> kTable = {
    {"1", "00:11:22:33:44:55", "DYNAMIC", "Gi1/0/1"},
    {"10", "00:A1:22:AA:BB:CC", "DYNAMIC", "Gi1/0/5"},
    {"20", "AA:BB:CC:DD:EE:FF", "STATIC", "Po1"},
    {"100", "00:50:56:C0:00:01", "DYNAMIC", "Gi1/0/24"},
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) ++n;
    return n;
}

class SwitchLab : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!qvtest::running_as_root()) {
            skip_ = "needs root for the lab namespace and the test user";
            return;
        }
        dir_ = new qvtest::TempDir();
        const auto up = core::proc::run(
            {"sh", QV_HOSTS_LAB, "up", dir_->path().string(), kPassword, kEnable}, 60s);
        if (up.exit_code == 77) {
            skip_ = up.err;
            return;
        }
        ASSERT_TRUE(up.ok()) << up.error << up.out << up.err;
        home_ns_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(home_ns_, 0);
        const int ns = ::open("/run/netns/qv9ssh", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(ns, 0);
        ASSERT_EQ(::setns(ns, CLONE_NEWNET), 0);
        ::close(ns);
        ready_ = true;
    }

    static void TearDownTestSuite() {
        if (dir_ == nullptr) return;
        // Out of the lab first: its removal ends every process inside it.
        if (home_ns_ >= 0) {
            ::setns(home_ns_, CLONE_NEWNET);
            ::close(home_ns_);
            home_ns_ = -1;
        }
        core::proc::run({"sh", QV_HOSTS_LAB, "down"}, 60s);
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        if (!ready_) GTEST_SKIP() << skip_;
        // A store of its own per test, in a directory whose name holds "%".
        store_ = (dir_->path() / ("store%d-" + std::string(test_name())) / "known_hosts").string();
        hosts::set_known_hosts_path(store_);
        std::filesystem::remove(dir_->path() / "require_enable");
        std::filesystem::remove(dir_->path() / "extra_rows");
        std::filesystem::remove(dir_->path() / "trickle");
        for (const char* f : {"drop", "enable_style", "old_ios", "no_table", "start_priv", "stall"})
            std::filesystem::remove(dir_->path() / f);
    }

    static const char* test_name() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    static std::string file(const std::string& name) {
        return qvtest::read_file(dir_->path() / name);
    }

    // The host key as OpenSSH names and fingerprints it.
    static std::pair<std::string, std::string> ssh_keygen_fingerprint() {
        const auto r = core::proc::run(
            {"ssh-keygen", "-l", "-f", (dir_->path() / "hostkey.pub").string()}, 10s);
        const auto a = r.out.find(' ');
        const auto b = r.out.find(' ', a + 1);
        return {r.out.substr(a + 1, b - a - 1), "ssh-ed25519"};
    }

    // Records the server's key in the store as an accepted read would, or
    // another key in its place.
    void record_key(int port, bool the_real_one) {
        std::string pub;
        if (the_real_one) {
            pub = file("hostkey.pub");
        } else {
            const auto other = dir_->path() / "otherkey";
            std::filesystem::remove(other);
            std::filesystem::remove(other.string() + ".pub");
            core::proc::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other.string()},
                            10s);
            pub = qvtest::read_file(other.string() + ".pub");
        }
        const std::string host = port == 22 ? kHost : "[" + kHost + "]:" + std::to_string(port);
        qvtest::write_file(store_, host + " " + pub);
    }

    using Asked = qvtest::HostKeyQuestions;

    static inline qvtest::TempDir* dir_ = nullptr;
    static inline int home_ns_ = -1;
    static inline bool ready_ = false;
    static inline std::string skip_;
    std::string store_;
};

TEST_F(SwitchLab, FirstReadAsksOnceAndStoresTheKeyLaterReadsAskNothing) {
    Asked asked;
    const auto first = hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2222, std::nullopt,
                                                  answering(asked, true));
    ASSERT_TRUE(first.entries.has_value()) << first.message;
    EXPECT_EQ(first.message, "");
    EXPECT_EQ(*first.entries, kTable);
    const auto [fingerprint, type] = ssh_keygen_fingerprint();
    EXPECT_EQ(asked.times, 1);
    EXPECT_EQ(asked.host, kHost);
    EXPECT_EQ(asked.type, type);
    EXPECT_EQ(asked.fingerprint, fingerprint);
    EXPECT_EQ(fingerprint.rfind("SHA256:", 0), 0u);
    EXPECT_EQ(fingerprint.find('='), std::string::npos);
    // One OpenSSH line, the port written since it is not 22.
    const std::string stored = qvtest::read_file(store_);
    EXPECT_EQ(count(stored, "\n"), 1u) << stored;
    const std::string key_b64 = file("hostkey.pub").substr(12, 68);
    EXPECT_EQ(stored.rfind("[127.0.0.1]:2222 ssh-ed25519 " + key_b64, 0), 0u) << stored;
    // Its owner's alone, in a folder its owner's alone.
    struct stat st {};
    ASSERT_EQ(::stat(store_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(std::filesystem::path(store_).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // An empty enable password is no enable password.
    const size_t enables = count(file("switch.log"), "cmd enable");
    const auto again =
        hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2222, "", answering(asked, true));
    ASSERT_TRUE(again.entries.has_value()) << again.message;
    EXPECT_EQ(*again.entries, kTable);
    EXPECT_EQ(asked.times, 1);
    EXPECT_EQ(count(file("switch.log"), "cmd enable"), enables);
    EXPECT_EQ(qvtest::read_file(store_), stored);
}

// A store that is a symbolic link is never written through: the accepted
// key goes nowhere and the read says why.
TEST_F(SwitchLab, StoreThatIsALinkIsNotWrittenThrough) {
    const auto target = dir_->path() / "link-target";
    qvtest::write_file(target, "keep\n");
    std::filesystem::create_directories(std::filesystem::path(store_).parent_path());
    std::filesystem::create_symlink(target, store_);
    const size_t logins = count(file("sshd.log"), "Accepted password");
    Asked asked;
    const auto r = hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2222, std::nullopt,
                                              answering(asked, true));
    EXPECT_FALSE(r.entries.has_value());
    EXPECT_EQ(r.message, "No se pudo guardar la clave de host: " + store_ +
                             " es un enlace simbólico; no se escribe a través de él.");
    EXPECT_EQ(qvtest::read_file(target), "keep\n");
    EXPECT_EQ(count(file("sshd.log"), "Accepted password"), logins);
}

TEST_F(SwitchLab, PortTwentyTwoIsStoredWithoutThePort) {
    Asked asked;
    const auto r = hosts::get_cisco_mac_table(kHost, kUser, kPassword, 22, std::nullopt,
                                              answering(asked, true));
    ASSERT_TRUE(r.entries.has_value()) << r.message;
    EXPECT_EQ(*r.entries, kTable);
    EXPECT_EQ(qvtest::read_file(store_).rfind("127.0.0.1 ssh-ed25519 ", 0), 0u);
}

TEST_F(SwitchLab, RefusedOrUnaskedNewKeyEndsBeforeLogin) {
    const size_t passwords = count(file("sshd.log"), "password for");
    const size_t logins = count(file("switch.log"), "login");
    Asked asked;
    const auto refused = hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2222, std::nullopt,
                                                    answering(asked, false));
    EXPECT_FALSE(refused.entries.has_value());
    EXPECT_NE(refused.message.find("no fue aceptada"), std::string::npos) << refused.message;
    EXPECT_EQ(asked.times, 1);
    const auto unasked = hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2222);
    EXPECT_FALSE(unasked.entries.has_value());
    EXPECT_NE(unasked.message.find("no fue aceptada"), std::string::npos) << unasked.message;
    EXPECT_FALSE(std::filesystem::exists(store_));
    EXPECT_EQ(count(file("sshd.log"), "password for"), passwords);
    EXPECT_EQ(count(file("switch.log"), "login"), logins);
}

TEST_F(SwitchLab, ChangedKeyEndsBeforeThePasswordIsSent) {
    record_key(2222, false);
    const std::string recorded = qvtest::read_file(store_);
    const size_t passwords = count(file("sshd.log"), "password for");
    Asked asked;
    const auto r = hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2222, std::nullopt,
                                              answering(asked, true));
    EXPECT_FALSE(r.entries.has_value());
    EXPECT_NE(r.message.find("no coincide con la registrada"), std::string::npos) << r.message;
    EXPECT_EQ(asked.times, 0);
    EXPECT_EQ(count(file("sshd.log"), "password for"), passwords);
    EXPECT_EQ(qvtest::read_file(store_), recorded);
    EXPECT_EQ(r.message.find(kPassword), std::string::npos);
}

TEST_F(SwitchLab, WrongPasswordFailsWithoutShowingCredentials) {
    record_key(2222, true);
    const auto r = hosts::get_cisco_mac_table(kHost, kUser, "not-the-password", 2222);
    EXPECT_FALSE(r.entries.has_value());
    EXPECT_EQ(r.message, "Autenticación fallida: usuario o contraseña incorrectos.");
    EXPECT_GT(count(file("sshd.log"), "Failed password for qv9sw"), 0u);
}

TEST_F(SwitchLab, EnablePasswordOpensPrivilegedModeAWrongOneIsAnError) {
    record_key(2222, true);
    qvtest::write_file(dir_->path() / "require_enable", "");
    const auto good = hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2222, kEnable);
    ASSERT_TRUE(good.entries.has_value()) << good.message;
    EXPECT_EQ(*good.entries, kTable);
    EXPECT_EQ(count(file("switch.log"), "enable-ok"), 1u);

    // IOS asks again ("Password:"), an AAA server says "% Access denied":
    // neither is an empty table.
    for (const char* style : {"ios", "deny"}) {
        SCOPED_TRACE(style);
        qvtest::write_file(dir_->path() / "enable_style", std::string(style) + "\n");
        const size_t refused = count(file("switch.log"), "enable-refused");
        const auto bad = hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2222, "wrong");
        EXPECT_FALSE(bad.entries.has_value());
        EXPECT_EQ(bad.message, "La contraseña de enable no fue aceptada.");
        EXPECT_EQ(count(file("switch.log"), "enable-refused"), refused + 1);
    }
    // What was typed at the prompts never reaches a log.
    EXPECT_EQ(file("switch.log").find(kEnable), std::string::npos);
    EXPECT_EQ(count(file("switch.log"), "unknown-command"), 0u);
}

// A user already in privileged mode: "enable" answers with the "#" prompt
// and the enable password is never typed, least of all as a command.
TEST_F(SwitchLab, AlreadyPrivilegedSendsNoEnablePassword) {
    record_key(2222, true);
    qvtest::write_file(dir_->path() / "start_priv", "");
    const size_t unknown = count(file("switch.log"), "unknown-command");
    const auto r = hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2222, kEnable);
    ASSERT_TRUE(r.entries.has_value()) << r.message;
    EXPECT_EQ(*r.entries, kTable);
    EXPECT_EQ(count(file("switch.log"), "unknown-command"), unknown);
}

// Older IOS and routers know only "show mac-address-table"; a switch that
// knows neither says so instead of an empty table.
TEST_F(SwitchLab, OlderCommandIsTriedOnceAndAnUnknownOneIsAnError) {
    record_key(2222, true);
    qvtest::write_file(dir_->path() / "old_ios", "");
    const auto old = hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2222);
    ASSERT_TRUE(old.entries.has_value()) << old.message;
    const std::vector<MacTableEntry> want = {
        {"1", "00:11:22:33:44:55", "Self", "Vlan1"},
        {"10", "00:03:E3:B5:F1:D0", "Dynamic", "FastEthernet0/1"}};
    EXPECT_EQ(*old.entries, want);

    std::filesystem::remove(dir_->path() / "old_ios");
    qvtest::write_file(dir_->path() / "no_table", "");
    const size_t asked = count(file("switch.log"), "cmd show mac-address-table");
    const auto none = hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2222);
    EXPECT_FALSE(none.entries.has_value());
    EXPECT_EQ(none.message,
              "El switch no reconoce 'show mac address-table' ni 'show mac-address-table'.");
    EXPECT_EQ(count(file("switch.log"), "cmd show mac-address-table"), asked + 1);
}

// A switch that prints the header and then stops without its prompt: the
// read waits for the rest up to its limit, and never calls it a table.
TEST_F(SwitchLab, TableThatNeverEndsIsAnError) {
    record_key(2222, true);
    qvtest::write_file(dir_->path() / "stall", "");
    const auto r =
        hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2222, std::nullopt, nullptr, {4s, 60s});
    EXPECT_FALSE(r.entries.has_value());
    EXPECT_EQ(r.message, "El switch no terminó de responder a 'show mac address-table' en 4 s.");
    EXPECT_EQ(count(file("switch.log"), "stall"), 1u);
}

// A table far larger than the channel's first window arrives in several
// bursts; all of it is read.
TEST_F(SwitchLab, LargeTableIsReadWhole) {
    record_key(2222, true);
    qvtest::write_file(dir_->path() / "extra_rows", "3000\n");
    const auto r = hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2222);
    ASSERT_TRUE(r.entries.has_value()) << r.message;
    ASSERT_EQ(r.entries->size(), 3004u);
    EXPECT_EQ(r.entries->back(), (MacTableEntry{"999", "0B:B7:00:00:0B:B7", "DYNAMIC", "Gi9/0/1"}));
    EXPECT_EQ(r.message, "");

    // Past the row limit the first rows are kept and the read says so.
    hosts::SwitchReadLimits limits;
    limits.max_rows = 1000;
    const auto cut =
        hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2222, std::nullopt, nullptr, limits);
    ASSERT_TRUE(cut.entries.has_value()) << cut.message;
    ASSERT_EQ(cut.entries->size(), 1000u);
    EXPECT_EQ(cut.entries->front(), kTable.front());
    EXPECT_EQ(cut.message,
              "La tabla del switch tiene 3004 entradas; se muestran las primeras 1000.");
}

// A switch that sends a byte every 0.2 s forever, after the table or after
// the enable password: the read gives up at its limit with a message naming
// what it was waiting for, and never the password.
TEST_F(SwitchLab, SwitchThatNeverStopsTalkingEndsAtTheLimit) {
    struct Case {
        std::string trickle_after;
        std::optional<std::string> enable;
        hosts::SwitchReadLimits limits;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"show",
         std::nullopt,
         {4s, 60s},
         "El switch no terminó de responder a 'show mac address-table' en 4 s."},
        {"show",
         std::nullopt,
         {60s, 8s},
         "La lectura del switch no terminó en 8 s: seguía esperando la respuesta a "
         "'show mac address-table'."},
        {"enable",
         kEnable,
         {4s, 60s},
         "El switch no terminó de responder a la contraseña de enable en 4 s."},
    };
    record_key(2222, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        qvtest::write_file(dir_->path() / "trickle", c.trickle_after + "\n");
        const size_t trickles = count(file("switch.log"), "trickle " + c.trickle_after);
        auto read = std::async(std::launch::async, [&] {
            return hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2222, c.enable, nullptr,
                                              c.limits);
        });
        // Far beyond the limits: only a read that never ends gets here.
        const bool ended = read.wait_for(45s) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the read was still waiting on the switch after 45 s";
        // The switch still talking when the read ended; then it is quietened,
        // which also frees a read that would never have ended.
        EXPECT_EQ(count(file("switch.log"), "trickle " + c.trickle_after), trickles + 1);
        std::filesystem::remove(dir_->path() / "trickle");
        const auto r = read.get();
        EXPECT_FALSE(r.entries.has_value());
        EXPECT_EQ(r.message, c.message);
    }
}

// The switch's CLI ending, or its connection killed, halfway through the
// table after some rows have arrived: a lost connection, never a short table.
TEST_F(SwitchLab, SessionLostMidTableIsAnErrorNotAShortTable) {
    record_key(2222, true);
    for (const std::string how : {"exit", "kill"}) {
        SCOPED_TRACE(how);
        qvtest::write_file(dir_->path() / "drop", how + "\n");
        const size_t drops = count(file("switch.log"), "drop " + how);
        const auto r = hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2222);
        EXPECT_EQ(count(file("switch.log"), "drop " + how), drops + 1);
        EXPECT_FALSE(r.entries.has_value()) << r.entries->size() << " rows";
        EXPECT_EQ(r.message.rfind("Se perdió la conexión con el switch mientras respondía a "
                                  "'show mac address-table': ",
                                  0),
                  0u)
            << r.message;
    }
}

// A switch of the older kind: only diffie-hellman-group14-sha1, an ssh-rsa
// host key and keyboard-interactive login.
TEST_F(SwitchLab, OlderSwitchWithSha1KexRsaKeyAndKeyboardInteractiveLogin) {
    Asked asked;
    const auto r = hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2200, std::nullopt,
                                              answering(asked, true));
    ASSERT_TRUE(r.entries.has_value()) << r.message;
    EXPECT_EQ(*r.entries, kTable);
    EXPECT_EQ(asked.times, 1);
    EXPECT_EQ(asked.type, "ssh-rsa");
    const auto fp = core::proc::run(
        {"ssh-keygen", "-l", "-f", (dir_->path() / "hostkey_rsa.pub").string()}, 10s);
    EXPECT_NE(fp.out.find(" " + asked.fingerprint + " "), std::string::npos)
        << fp.out << " / " << asked.fingerprint;
    EXPECT_GT(count(file("sshd_old.log"), "Accepted keyboard-interactive"), 0u);

    const auto wrong = hosts::get_cisco_mac_table(kHost, kUser, "not-the-password", 2200);
    EXPECT_FALSE(wrong.entries.has_value());
    EXPECT_EQ(wrong.message, "Autenticación fallida: usuario o contraseña incorrectos.");
}

TEST_F(SwitchLab, RefusedConnectionIsAnError) {
    const auto r = hosts::get_cisco_mac_table(kHost, kUser, kPassword, 2);
    EXPECT_FALSE(r.entries.has_value());
    EXPECT_EQ(r.message.rfind("No se pudo conectar a 127.0.0.1:2: ", 0), 0u) << r.message;
}

#ifdef QV_HOSTS_LAB_UI
// The whole tab path: the worker thread asks the key question, the GUI
// thread shows it and hands the answer back, and the table fills.
TEST_F(SwitchLab, TabAsksTheKeyQuestionInTheGuiThreadAndFillsTheTable) {
    qvtest::BoxWatcher boxes(QMessageBox::Yes);
    hosts::set_hosts_path((dir_->path() / "tab-hosts").string());
    hosts::set_lmhosts_path((dir_->path() / "tab-lmhosts").string());
    ui::HostsTab tab;
    tab.show();
    tab.findChild<QLineEdit*>("sw_host")->setText(QString::fromStdString(kHost));
    tab.findChild<QLineEdit*>("sw_user")->setText(QString::fromStdString(kUser));
    tab.findChild<QLineEdit*>("sw_pwd")->setText(QString::fromStdString(kPassword));
    tab.findChild<QSpinBox*>("sw_port")->setValue(2222);
    auto* status = tab.findChild<QLabel*>("cisco_status");
    tab.findChild<QPushButton*>("connect_btn")->click();
    // The status names each step of the read; only its end counts here.
    const QStringList steps = {"Conectando al switch...", "Autenticando...",
                               "Leyendo la tabla MAC..."};
    ASSERT_TRUE(QTest::qWaitFor([&] { return !steps.contains(status->text()); }, 60000));
    EXPECT_EQ(status->text(), "✓ 4 entradas MAC leídas del switch.");
    auto* table = tab.findChild<QTableWidget*>("mac_table");
    ASSERT_EQ(table->rowCount(), 4);
    EXPECT_EQ(table->item(1, 1)->text(), "00:A1:22:AA:BB:CC");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, "Cisco");
    EXPECT_TRUE(
        boxes.boxes()[0].text.contains(QString::fromStdString(ssh_keygen_fingerprint().first)));
    EXPECT_FALSE(boxes.boxes()[0].text.contains(QString::fromStdString(kPassword)));
    EXPECT_TRUE(std::filesystem::exists(store_));
    hosts::set_hosts_path(hosts::HOSTS_PATH);
    hosts::set_lmhosts_path(hosts::LMHOSTS_PATH);
}

// Where each host is plugged in: the lab switch's table read over SSH, joined
// with a sweep's hosts and the namespace's own neighbour table.
TEST_F(SwitchLab, SwitchTableJoinedWithSweepAndNeighbours) {
    qvtest::BoxWatcher boxes(QMessageBox::Yes);
    hosts::set_hosts_path((dir_->path() / "tab-hosts").string());
    hosts::set_lmhosts_path((dir_->path() / "tab-lmhosts").string());
    // Three MACs behind Gi9/0/1: an uplink.
    qvtest::write_file(dir_->path() / "extra_rows", "3");
    // A neighbour the sweep did not report, on a link of the lab's own.
    for (const char* cmd :
         {"ip -n qv9ssh link add qv9n0 type veth peer name qv9n1",
          "ip -n qv9ssh addr add 10.99.0.1/24 dev qv9n0", "ip -n qv9ssh link set qv9n0 up",
          "ip -n qv9ssh link set qv9n1 up",
          "ip -n qv9ssh neigh replace 10.99.0.5 lladdr 00:11:22:33:44:55 dev qv9n0 nud permanent"})
        ASSERT_EQ(std::system(cmd), 0) << cmd;

    ui::NetworkFacts facts;
    ui::DiscoveryTab discovery;
    ui::HostsTab tab;
    discovery.set_facts(&facts);
    tab.set_facts(&facts);
    core::scanner::HostInfo pc, behind;
    pc.ip = "10.99.0.10";
    pc.mac = "00:A1:22:AA:BB:CC";
    pc.hostname = "pc-lab";
    pc.device_type = "Host";
    behind = pc;
    behind.ip = "10.99.0.20";
    behind.mac = "00:01:00:00:00:01";
    behind.hostname = "tras-uplink";
    discovery._add_host_row(pc);
    discovery._add_host_row(behind);

    tab.findChild<QLineEdit*>("sw_host")->setText(QString::fromStdString(kHost));
    tab.findChild<QLineEdit*>("sw_user")->setText(QString::fromStdString(kUser));
    tab.findChild<QLineEdit*>("sw_pwd")->setText(QString::fromStdString(kPassword));
    tab.findChild<QSpinBox*>("sw_port")->setValue(2222);
    tab.findChild<QPushButton*>("connect_btn")->click();
    auto* status = tab.findChild<QLabel*>("cisco_status");
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text().startsWith("✓"); }, 60000))
        << status->text().toStdString();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ui::Launcher::instance().running_count() == 0; }, 20000));
    QCoreApplication::sendPostedEvents();

    auto* table = tab.findChild<QTableWidget*>("mac_table");
    const auto row_of = [&](const QString& mac) {
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 1)->text() == mac) return r;
        return -1;
    };
    const int neighbour = row_of("00:11:22:33:44:55"), swept = row_of("00:A1:22:AA:BB:CC"),
              uplinked = row_of("00:01:00:00:00:01");
    ASSERT_GE(neighbour, 0);
    ASSERT_GE(swept, 0);
    ASSERT_GE(uplinked, 0);
    EXPECT_EQ(table->item(neighbour, 4)->text(), "10.99.0.5");
    EXPECT_EQ(table->item(swept, 4)->text(), "10.99.0.10");
    EXPECT_EQ(table->item(swept, 5)->text(), "pc-lab");
    EXPECT_EQ(table->item(uplinked, 5)->text(), "tras-uplink");
    if (core::scanner::VENDOR_DB_AVAILABLE) {  // 00:50:56 is VMware's
        EXPECT_FALSE(table->item(row_of("00:50:56:C0:00:01"), 6)->text().isEmpty());
    }

    // Each swept host's port in Discovery; the uplink marked as such.
    auto* hosts_table = discovery.findChild<QTableWidget*>("table");
    QStringList ports;
    for (int r = 0; r < hosts_table->rowCount(); ++r)
        ports << hosts_table->item(r, 0)->text() + " " + hosts_table->item(r, 7)->text();
    ports.sort();
    EXPECT_EQ(ports, (QStringList{"10.99.0.10 10 · Gi1/0/5",
                                  "10.99.0.20 999 · Gi9/0/1 · varias MAC (3)"}));

    // The search filters as the user types.
    QTest::keyClicks(tab.findChild<QLineEdit*>("mac_search"), "10.99.0.5");
    int visible = 0;
    for (int r = 0; r < table->rowCount(); ++r) visible += !table->isRowHidden(r);
    EXPECT_EQ(visible, 1);
    EXPECT_FALSE(table->isRowHidden(neighbour));
    hosts::set_hosts_path(hosts::HOSTS_PATH);
    hosts::set_lmhosts_path(hosts::LMHOSTS_PATH);
}
#endif

}  // namespace
