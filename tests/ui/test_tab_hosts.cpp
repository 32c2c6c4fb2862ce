#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/hosts.h"
#include "support/box_watcher.h"
#include "support/name_files.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "support/test_support.h"
#include "support/turn_probe.h"
#include "ui/tab_hosts.h"
#include "ui/table_kit.h"
#include "ui/worker.h"

namespace {

namespace hosts = core::hosts;

const std::string& EOL = qvtest::kNameFileEol;

class HostsTabTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qvtest::qt_app();
        hosts::set_known_hosts_path((dir_ / "known_hosts").string());
    }
    void TearDown() override { tab_.reset(); }
    ui::HostsTab& make_tab() {
        tab_ = std::make_unique<ui::HostsTab>();
        tab_->resize(900, 700);
        tab_->show();
        settle();
        return *tab_;
    }
    // Waits for the tab's file work (it runs off the window's thread) to
    // have reached the tab.
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return tab_->findChildren<ui::Job*>().isEmpty() && boxes_idle(); }, 10000));
    }
    static bool boxes_idle() { return QApplication::activeModalWidget() == nullptr; }
    // A read of the switch fields' address against `port` on loopback.
    void start_read(quint16 port) {
        child<QLineEdit>("sw_host")->setText("127.0.0.1");
        child<QLineEdit>("sw_user")->setText("admin");
        child<QLineEdit>("sw_pwd")->setText("secret-pwd");
        child<QSpinBox>("sw_port")->setValue(port);
        click("connect_btn");
    }
    bool reading() { return !child<QPushButton>("connect_btn")->isEnabled(); }
    template <typename T>
    T* child(const char* name) {
        return qvtest::child<T>(*tab_, name);
    }
    void click(const char* name) { child<QPushButton>(name)->click(); }
    static QStringList column(QTableWidget* t, int c) { return qvtest::column_texts(t, c); }
    void cisco_done(const ui::MacTableResult& r, const QString& msg) {
        ASSERT_TRUE(QMetaObject::invokeMethod(tab_.get(), "_cisco_done", Qt::DirectConnection,
                                              Q_ARG(ui::MacTableResult, r), Q_ARG(QString, msg)));
    }

    qvtest::TempNameFiles files_;
    const qvtest::TempDir& dir_ = files_.dir();
    qvtest::BoxWatcher boxes_;
    std::unique_ptr<ui::HostsTab> tab_;
};

TEST_F(HostsTabTest, LayoutNamesAndStartingValues) {
    qvtest::write_file(dir_ / "hosts", "127.0.0.1 localhost # lo\n10.0.0.5 a b\n");
    qvtest::write_file(dir_ / "lmhosts", "10.0.0.7 NAS #PRE\n");
    make_tab();
    auto* tabs = tab_->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "📄 hosts");
    EXPECT_EQ(tabs->tabText(1), "📄 lmhosts");
    EXPECT_EQ(tabs->tabText(2), "🔌 Cisco MAC Table");

    auto* ht = child<QTableWidget>("hosts_table");
    EXPECT_EQ(column(ht, 0), QStringList({"127.0.0.1", "10.0.0.5"}));
    EXPECT_EQ(column(ht, 1), QStringList({"localhost", "a b"}));
    EXPECT_EQ(column(ht, 2), QStringList({"lo", ""}));
    EXPECT_EQ(ht->horizontalHeaderItem(1)->text(), "Hostname(s)");
    EXPECT_EQ(ht->horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
    EXPECT_EQ(ht->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(ht->editTriggers(), QAbstractItemView::NoEditTriggers);
    auto* lt = child<QTableWidget>("lmhosts_table");
    EXPECT_EQ(column(lt, 1), QStringList({"NAS"}));
    EXPECT_EQ(lt->selectionBehavior(), QAbstractItemView::SelectItems);
    EXPECT_EQ(child<QTableWidget>("mac_table")->horizontalHeaderItem(3)->text(), "Puerto");

    EXPECT_EQ(child<QLineEdit>("new_comment")->text(), "Quorvel");
    EXPECT_EQ(child<QLineEdit>("new_ip")->placeholderText(), "192.168.1.X");
    auto* tag = child<QComboBox>("lm_tag");
    ASSERT_EQ(tag->count(), 4);
    EXPECT_EQ(tag->itemText(2), "#INCLUDE");
    EXPECT_EQ(tag->itemText(3), "");
    EXPECT_EQ(child<QLineEdit>("sw_pwd")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>("sw_enable")->echoMode(), QLineEdit::Password);
    auto* port = child<QSpinBox>("sw_port");
    EXPECT_EQ(port->value(), 22);
    EXPECT_EQ(port->minimum(), 1);
    EXPECT_EQ(port->maximum(), 65535);
    EXPECT_EQ(child<QLabel>("cisco_status")->text(), "");
    const QString info = child<QLabel>("cisco_info")->text();
    EXPECT_TRUE(
        info.startsWith("Conecta vía SSH a un switch Cisco y lee la tabla MAC.\nRequiere: "));
    EXPECT_TRUE(info.endsWith("  |  Admin SSH habilitado en el switch."));
    EXPECT_TRUE(boxes_.boxes().empty());
}

// The two file pages differ: a refused hosts read warns, a refused lmhosts
// read is silent; a missing hosts file is silent too.
TEST_F(HostsTabTest, RefusedHostsReadWarnsRefusedLmhostsDoesNot) {
    std::filesystem::create_directory(dir_ / "hosts");  // unreadable as a file
    std::filesystem::create_directory(dir_ / "lmhosts");
    make_tab();
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes_.boxes()[0].title, "Hosts");
    EXPECT_EQ(child<QTableWidget>("hosts_table")->rowCount(), 0);
    EXPECT_EQ(child<QTableWidget>("lmhosts_table")->rowCount(), 0);
}

TEST_F(HostsTabTest, MissingFilesAreSilent) {
    make_tab();
    EXPECT_TRUE(boxes_.boxes().empty());
    EXPECT_EQ(child<QTableWidget>("hosts_table")->rowCount(), 0);
    // No box, but the lmhosts page says the file is missing and how it comes to be.
    EXPECT_EQ(child<QLabel>("lmhosts_status")->text(),
              "lmhosts no encontrado. El archivo " +
                  QString::fromStdString(core::hosts::lmhosts_path()) +
                  " no existe; se creará al añadir la primera entrada.");
    EXPECT_TRUE(child<QTableWidget>("lmhosts_table")->verticalHeader()->isHidden());
}

TEST_F(HostsTabTest, MissingFieldsWarnOnHostsAndAreIgnoredOnLmhosts) {
    make_tab();
    child<QLineEdit>("new_ip")->setText("  ");
    child<QLineEdit>("new_host")->setText("nas");
    click("add_host_btn");
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes_.boxes()[0].text, "IP y hostname son obligatorios.");
    boxes_.clear();
    child<QLineEdit>("lm_ip")->setText("10.0.0.1");
    click("add_lmhosts_btn");
    EXPECT_TRUE(boxes_.boxes().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "hosts"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "lmhosts"));
}

TEST_F(HostsTabTest, AddingWritesReloadsAndKeepsTheForm) {
    qvtest::write_file(dir_ / "hosts", "127.0.0.1 localhost");
    make_tab();
    child<QLineEdit>("new_ip")->setText(" 10.0.0.9 ");
    child<QLineEdit>("new_host")->setText("nas");
    child<QLineEdit>("new_comment")->setText("  ");
    click("add_host_btn");
    settle();
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes_.boxes()[0].title, "Hosts");
    EXPECT_EQ(boxes_.boxes()[0].text, "Entrada 10.0.0.9 → nas añadida.");
    EXPECT_EQ(qvtest::read_file(dir_ / "hosts"),
              "127.0.0.1 localhost" + EOL + "10.0.0.9\tnas" + EOL);
    EXPECT_EQ(column(child<QTableWidget>("hosts_table"), 0),
              QStringList({"127.0.0.1", "10.0.0.9"}));
    EXPECT_EQ(child<QLineEdit>("new_ip")->text(), " 10.0.0.9 ");

    boxes_.clear();
    child<QLineEdit>("lm_ip")->setText("10.0.0.3");
    child<QLineEdit>("lm_name")->setText("server1");
    child<QComboBox>("lm_tag")->setCurrentIndex(3);
    click("add_lmhosts_btn");
    settle();
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].title, "LMHOSTS");
    EXPECT_EQ(boxes_.boxes()[0].text, "Entrada LMHOSTS añadida.");
    EXPECT_EQ(qvtest::read_file(dir_ / "lmhosts"), "10.0.0.3\tSERVER1\t\t# Quorvel" + EOL);
    EXPECT_EQ(column(child<QTableWidget>("lmhosts_table"), 2), QStringList({"#"}));
}

TEST_F(HostsTabTest, FailedAdditionShowsItsTextInTheSameBox) {
    std::filesystem::create_directory(dir_ / "lmhosts");
    make_tab();
    child<QLineEdit>("lm_ip")->setText("10.0.0.3");
    child<QLineEdit>("lm_name")->setText("x");
    click("add_lmhosts_btn");
    settle();
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes_.boxes()[0].title, "LMHOSTS");
    EXPECT_TRUE(boxes_.boxes()[0].text.startsWith("No se pudo escribir"));
}

TEST_F(HostsTabTest, AnAddressThatIsNotOneIsRefusedAndNothingIsWritten) {
    qvtest::write_file(dir_ / "hosts", "127.0.0.1 localhost\n");
    make_tab();
    child<QLineEdit>("new_ip")->setText("abc");
    child<QLineEdit>("new_host")->setText("nas");
    click("add_host_btn");
    settle();
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].title, "Hosts");
    EXPECT_EQ(boxes_.boxes()[0].text,
              "IP abc no válida: escriba una dirección IPv4 (como 192.168.1.10) o IPv6, sin "
              "nombres ni prefijos.");
    EXPECT_EQ(qvtest::read_file(dir_ / "hosts"), "127.0.0.1 localhost\n");
    EXPECT_EQ(column(child<QTableWidget>("hosts_table"), 0), QStringList({"127.0.0.1"}));
}

TEST_F(HostsTabTest, DeletingAsksAndRemovesEveryLineOfTheClickedAddress) {
    const std::string content =
        "127.0.0.1 localhost\n10.0.0.10 longer\n10.0.0.1 a # x\n10.0.0.1\n10.0.0.1 b\n";
    qvtest::write_file(dir_ / "hosts", content);
    make_tab();
    auto* table = child<QTableWidget>("hosts_table");

    click("delete_host_btn");  // nothing selected: nothing happens
    EXPECT_TRUE(boxes_.boxes().empty());

    // A click on the comment cell selects the whole row.
    const QRect cell = table->visualRect(table->model()->index(2, 2));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows()[0].row(), 2);

    boxes_.answer(QMessageBox::No);
    click("delete_host_btn");
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes_.boxes()[0].title, "Confirmar");
    EXPECT_EQ(boxes_.boxes()[0].text, "¿Eliminar todas las entradas para 10.0.0.1?");
    EXPECT_EQ(qvtest::read_file(dir_ / "hosts"), content);

    boxes_.clear();
    boxes_.answer(QMessageBox::Yes);
    click("delete_host_btn");
    settle();
    ASSERT_EQ(boxes_.boxes().size(), 2u);
    EXPECT_EQ(boxes_.boxes()[1].title, "Hosts");
    EXPECT_EQ(boxes_.boxes()[1].text, "Eliminadas 3 entradas para 10.0.0.1.");
    EXPECT_EQ(qvtest::read_file(dir_ / "hosts"),
              "127.0.0.1 localhost" + EOL + "10.0.0.10 longer" + EOL);
    EXPECT_EQ(column(table, 0), QStringList({"127.0.0.1", "10.0.0.10"}));
}

TEST_F(HostsTabTest, CiscoDoneShowsCountsAndKeepsOldRowsOnError) {
    make_tab();
    auto* table = child<QTableWidget>("mac_table");
    auto* status = child<QLabel>("cisco_status");
    auto* button = child<QPushButton>("connect_btn");
    button->setEnabled(false);
    cisco_done(std::vector<hosts::MacTableEntry>{{"10", "00:A1:22:AA:BB:CC", "DYNAMIC", "Gi1/0/5"},
                                                 {"20", "AA:BB:CC:DD:EE:FF", "STATIC", "Po1"}},
               "");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(status->text(), "✓ 2 entradas MAC leídas del switch.");
    EXPECT_EQ(column(table, 1), QStringList({"00:A1:22:AA:BB:CC", "AA:BB:CC:DD:EE:FF"}));
    EXPECT_EQ(column(table, 3), QStringList({"Gi1/0/5", "Po1"}));

    button->setEnabled(false);
    cisco_done(std::nullopt, "Autenticación fallida: usuario o contraseña incorrectos.");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(status->text(), "Error: Autenticación fallida: usuario o contraseña incorrectos.");
    EXPECT_EQ(table->rowCount(), 2);

    cisco_done(std::vector<hosts::MacTableEntry>{}, "");
    EXPECT_EQ(status->text(), "✓ 0 entradas MAC leídas del switch.");
    EXPECT_EQ(table->rowCount(), 0);

    // A table cut at the row limit says so after the count.
    cisco_done(std::vector<hosts::MacTableEntry>{{"10", "00:A1:22:AA:BB:CC", "DYNAMIC", "Gi1/0/5"}},
               "La tabla del switch tiene 5 entradas; se muestran las primeras 1.");
    EXPECT_EQ(status->text(),
              "✓ 1 entradas MAC leídas del switch. La tabla del switch tiene 5 entradas; se "
              "muestran las primeras 1.");
    EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(HostsTabTest, ReadNeedsHostAndUser) {
    make_tab();
    child<QLineEdit>("sw_host")->setText("10.0.0.1");
    click("connect_btn");
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes_.boxes()[0].title, "Cisco");
    EXPECT_EQ(boxes_.boxes()[0].text, "Host y usuario son obligatorios.");
    EXPECT_TRUE(child<QPushButton>("connect_btn")->isEnabled());
}

// A real read in the worker thread, against a loopback port nobody listens on.
TEST_F(HostsTabTest, FailedReadReportsThroughTheWorker) {
    make_tab();
    child<QLineEdit>("sw_host")->setText(" 127.0.0.1 ");
    child<QLineEdit>("sw_user")->setText("admin");
    child<QLineEdit>("sw_pwd")->setText("secret-pwd");
    child<QSpinBox>("sw_port")->setValue(1);
    auto* status = child<QLabel>("cisco_status");
    click("connect_btn");
    EXPECT_FALSE(child<QPushButton>("connect_btn")->isEnabled());
    EXPECT_EQ(status->text(), "Conectando al switch...");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return status->text() != "Conectando al switch..."; }, 15000));
    EXPECT_TRUE(status->text().startsWith("Error: ")) << status->text().toStdString();
    EXPECT_FALSE(status->text().contains("secret-pwd"));
    EXPECT_TRUE(child<QPushButton>("connect_btn")->isEnabled());
    EXPECT_EQ(child<QLineEdit>("sw_pwd")->text(), "secret-pwd");
}

TEST_F(HostsTabTest, HostKeyQuestionShowsHostTypeAndFingerprint) {
    make_tab();
    for (const auto answer : {QMessageBox::Yes, QMessageBox::No}) {
        boxes_.clear();
        boxes_.answer(answer);
        std::optional<bool> accepted;
        tab_->ask_host_key("10.1.1.1", "ssh-ed25519", "SHA256:abcDEF0123",
                           [&](bool yes) { accepted = yes; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return accepted.has_value(); }, 5000));
        EXPECT_EQ(*accepted, answer == QMessageBox::Yes);
        ASSERT_EQ(boxes_.boxes().size(), 1u);
        EXPECT_EQ(boxes_.boxes()[0].title, "Cisco");
        EXPECT_EQ(boxes_.boxes()[0].icon, QMessageBox::Question);
        for (const char* part : {"10.1.1.1", "ssh-ed25519", "SHA256:abcDEF0123"})
            EXPECT_TRUE(boxes_.boxes()[0].text.contains(part)) << part;
    }
}

// A loopback TCP port: listening (the kernel accepts connections into the
// backlog, and nobody ever speaks on them) or, once closed, a free port.
class LoopbackPort {
  public:
    LoopbackPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "no loopback listener";
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackPort() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    quint16 port() const { return port_; }

  private:
    int fd_ = -1;
    quint16 port_ = 0;
};

// A switch that accepts the connection and never says a word.
struct SilentSwitch {
    LoopbackPort listener;
    quint16 port() const { return listener.port(); }
};

bool accepts_connections(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The read waits on the network off the window's thread, shows its step, and
// "Detener" ends it with a status that says so, the old table kept.
TEST_F(HostsTabTest, ReadOfASilentSwitchNeverFreezesAndStopsOnRequest) {
    SilentSwitch sw;
    make_tab();
    cisco_done(std::vector<hosts::MacTableEntry>{{"1", "AA:BB:CC:DD:EE:FF", "STATIC", "Po1"}}, "");
    auto* status = child<QLabel>("cisco_status");
    auto* stop = child<QPushButton>("stop_cisco_btn");
    EXPECT_FALSE(stop->isEnabled());

    qvtest::TurnProbe probe;
    start_read(sw.port());
    EXPECT_TRUE(reading());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_EQ(status->text(), "Conectando al switch...");
    QTest::qWait(700);  // into the wait for the switch's greeting
    ASSERT_TRUE(reading());
    QElapsedTimer since_stop;
    since_stop.start();
    stop->click();
    QTRY_VERIFY_WITH_TIMEOUT(!reading(), 1500);
    const qint64 stop_ms = since_stop.elapsed();
    probe.stop();
    std::cout << "[ measure ] switch read stopped in " << stop_ms << " ms; longest turn "
              << probe.longest_ms() << " ms\n";
    EXPECT_LT(probe.longest_ms(), qvtest::kHeldTurnMs);
    EXPECT_EQ(status->text(),
              "⏹ Lectura detenida por el usuario; la tabla anterior se conserva.");
    EXPECT_EQ(child<QTableWidget>("mac_table")->rowCount(), 1);
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_EQ(ui::Launcher::instance().running_count(), 0);
    EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(HostsTabTest, EnterInASwitchFieldRunsTheRead) {
    make_tab();
    child<QLineEdit>("sw_host")->setText("10.0.0.1");
    QTest::keyClick(child<QLineEdit>("sw_host"), Qt::Key_Return);
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].text, "Host y usuario son obligatorios.");
}

// Closing the window mid-read: the read ends at once, nothing touches the
// dead tab, nothing keeps running.
TEST_F(HostsTabTest, DestroyingTheTabDuringAReadLeavesNothingRunning) {
    SilentSwitch sw;
    make_tab();
    start_read(sw.port());
    QTest::qWait(300);
    ASSERT_EQ(ui::Launcher::instance().running_count(), 1);
    tab_.reset();
    EXPECT_TRUE(ui::Launcher::instance().cancel_all_and_wait(std::chrono::milliseconds(3000)));
    EXPECT_EQ(ui::Launcher::instance().running_count(), 0);
}

// A real OpenSSH server on loopback, run as whoever runs the test, that
// presents a key nobody trusts yet: the read stops at the host-key question.
class LoopbackSshd {
  public:
    explicit LoopbackSshd(const std::filesystem::path& dir) {
        // Started by root, sshd refuses to run without its privilege
        // separation directory, which only its system service makes: on a
        // machine where that service never ran it is made here, as the
        // service would (root's, 0755). It stays: a server started meanwhile
        // by someone else may need it too.
        std::error_code ec;
        if (::geteuid() == 0 && std::filesystem::create_directory(kPrivsepDir, ec))
            std::filesystem::permissions(kPrivsepDir, std::filesystem::perms(0755), ec);
        const QString key = QString::fromStdString((dir / "hostkey").string());
        if (QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key}) != 0) {
            why_ = "ssh-keygen could not make a host key";
            return;
        }
        {
            LoopbackPort free_port;
            port_ = free_port.port();
        }
        proc_.start("/usr/sbin/sshd",
                    {"-D", "-e", "-f", "/dev/null", "-h", key, "-p", QString::number(port_), "-o",
                     "ListenAddress=127.0.0.1", "-o",
                     "PidFile=" + QString::fromStdString((dir / "sshd.pid").string()), "-o",
                     "StrictModes=no", "-o", "UsePAM=no"});
        if (!proc_.waitForStarted(3000)) {
            why_ = "/usr/sbin/sshd could not be started";
            return;
        }
        up_ = QTest::qWaitFor([&] { return accepts_connections(port_); }, 3000);
        if (!up_)
            why_ = "sshd did not listen: " + proc_.readAllStandardError().trimmed().toStdString();
    }
    ~LoopbackSshd() {
        proc_.kill();
        proc_.waitForFinished(3000);
    }
    bool up() const { return up_; }
    // Why the server is not up, for the skip message.
    const std::string& why() const { return why_; }
    quint16 port() const { return port_; }

  private:
    static constexpr const char* kPrivsepDir = "/run/sshd";
    QProcess proc_;
    quint16 port_ = 0;
    bool up_ = false;
    std::string why_;
};

TEST_F(HostsTabTest, ClosingWhileTheHostKeyQuestionWaitsLeavesNothingRunning) {
    LoopbackSshd sshd(dir_.path());
    if (!sshd.up()) GTEST_SKIP() << "no OpenSSH server could be started: " << sshd.why();
    if (!hosts::ssh_client_available()) GTEST_SKIP() << "libssh is not installed";
    make_tab();
    // A watcher that answers would end the question: this one only looks.
    boxes_.answer(QMessageBox::NoButton);
    QPointer<QWidget> question;
    start_read(sshd.port());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            question = QApplication::activeModalWidget();
            return question != nullptr;
        },
        10000));
    auto* box = qobject_cast<QMessageBox*>(question.data());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    EXPECT_EQ(box->button(QMessageBox::Yes)->text(), "Sí");
    ASSERT_EQ(ui::Launcher::instance().running_count(), 1);
    tab_.reset();
    EXPECT_TRUE(question.isNull());
    EXPECT_TRUE(ui::Launcher::instance().cancel_all_and_wait(std::chrono::milliseconds(3000)));
    EXPECT_EQ(ui::Launcher::instance().running_count(), 0);
}

// Entries and MACs sort by value; "Copiar" and the CSV export give the rows.
TEST_F(HostsTabTest, TablesSortByValueCopyAndExport) {
    qvtest::write_file(dir_ / "hosts", "10.0.0.10 b\n10.0.0.9 a\n127.0.0.1 localhost\n");
    make_tab();
    auto* ht = child<QTableWidget>("hosts_table");
    EXPECT_EQ(column(ht, 0), QStringList({"10.0.0.10", "10.0.0.9", "127.0.0.1"}));  // file order
    ht->sortItems(0, Qt::AscendingOrder);
    EXPECT_EQ(column(ht, 0), QStringList({"10.0.0.9", "10.0.0.10", "127.0.0.1"}));

    cisco_done(
        std::vector<hosts::MacTableEntry>{{"100", "00:00:00:00:00:0A", "DYNAMIC", "Gi1/0/10"},
                                          {"20", "00:00:00:00:00:09", "STATIC", "Gi1/0/9"},
                                          {"3", "00:00:00:00:00:0B", "DYNAMIC", "Gi1/0/2"}},
        "");
    auto* mt = child<QTableWidget>("mac_table");
    mt->sortItems(0, Qt::AscendingOrder);
    EXPECT_EQ(column(mt, 0), QStringList({"3", "20", "100"}));
    mt->sortItems(1, Qt::AscendingOrder);
    EXPECT_EQ(column(mt, 0), QStringList({"20", "100", "3"}));

    ht->selectRow(1);
    auto* copy = ht->findChild<QAction*>("table_copy");
    ASSERT_NE(copy, nullptr);
    copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "10.0.0.10\tb\t\n");

    const auto csv = dir_ / "hosts.csv";
    EXPECT_EQ(ui::write_csv(QString::fromStdString(csv.string()), *ht), "");
    EXPECT_EQ(qvtest::read_file(csv),
              "\xEF\xBB\xBF"
              "IP,Hostname(s),Comentario\r\n10.0.0.9,a,\r\n10.0.0.10,b,\r\n127.0.0.1,localhost,"
              "\r\n");
}

// Removing entries is destructive: the question starts on "No".
TEST_F(HostsTabTest, RemovalQuestionDefaultsToNo) {
    qvtest::write_file(dir_ / "hosts", "10.0.0.1 a\n");
    make_tab();
    child<QTableWidget>("hosts_table")->selectRow(0);
    boxes_.answer(QMessageBox::NoButton);
    bool defaults_to_no = false;
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        defaults_to_no = box->defaultButton() == box->button(QMessageBox::No);
        box->button(QMessageBox::No)->click();
    });
    click("delete_host_btn");
    EXPECT_TRUE(defaults_to_no);
    EXPECT_EQ(qvtest::read_file(dir_ / "hosts"), "10.0.0.1 a\n");
}

}  // namespace
