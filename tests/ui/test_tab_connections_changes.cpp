// The Connections tab between two snapshots: sockets that appeared are green
// for one refresh, those that went away stay one refresh in red; "Cerrar
// conexión" ends one TCP connection, asked first like a kill.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <memory>
#include <mutex>

#include "core/connections.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "support/test_support.h"
#include "ui/tab_connections.h"
#include "ui/worker.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

using core::connections::ConnectionInfo;

ConnectionInfo conn(int pid, const char* proto, const char* lip, int lport, const char* rip,
                    int rport, const char* state) {
    ConnectionInfo c;
    c.pid = pid;
    c.process = "p" + std::to_string(pid);
    c.proto = proto;
    c.local_ip = lip;
    c.local_port = lport;
    c.remote_ip = rip;
    c.remote_port = rport;
    c.state = state;
    c.family = std::string(lip).find(':') != std::string::npos ? "IPv6" : "IPv4";
    return c;
}

struct Fake {
    std::mutex lock;
    std::vector<ConnectionInfo> conns;
    std::vector<ConnectionInfo> closed;
    std::vector<QString> questions;
    std::vector<std::pair<QString, QString>> boxes;
    bool answer_yes = true;
    int snapshots = 0;

    ui::ConnBackend backend() {
        ui::ConnBackend b;
        b.get_connections = [this] {
            std::lock_guard g(lock);
            ++snapshots;
            return conns;
        };
        b.get_interface_stats = [] { return std::vector<core::connections::InterfaceStats>{}; };
        b.kill_process = [](const core::connections::ProcessIdentity&) {
            return core::OpResult{true, "terminado"};
        };
        b.block_port = [](int, const std::string&) { return core::OpResult{true, ""}; };
        b.block_ip = [](const std::string&) { return core::OpResult{true, ""}; };
        b.close_connection = [this](const ConnectionInfo& c) {
            std::lock_guard g(lock);
            closed.push_back(c);
            return core::OpResult{true, "Conexión cerrada."};
        };
        b.confirm = [this](QWidget*, const QString& text) {
            questions.push_back(text);
            return answer_yes;
        };
        b.inform = [this](QWidget*, const QString& title, const QString& text) {
            boxes.emplace_back(title, text);
        };
        return b;
    }
};

class ConnChangesTest : public ::testing::Test {
  protected:
    void SetUp() override { qvtest::qt_app(); }
    void TearDown() override {
        tab.reset();
        QTRY_VERIFY_WITH_TIMEOUT(ui::Launcher::instance().running_count() == 0, 20000);
    }
    void make_tab(ui::ConnBackend backend) {
        tab = std::make_unique<ui::ConnTab>(std::move(backend));
        tab->timer()->stop();
        settle();
    }
    void settle() {
        ASSERT_TRUE(
            qvtest::wait_until([&] { return !tab->refreshing() && !tab->acting(); }, 10000));
        QCoreApplication::processEvents();
    }
    void refresh() {
        tab->refresh();
        settle();
    }
    QTableWidget* table() { return qvtest::child<QTableWidget>(*tab, "table"); }
    // Each row as "PID:mark", mark "+" (new), "-" (gone) or "" by its
    // background, sorted by PID.
    QStringList marks() {
        QStringList out;
        for (int r = 0; r < table()->rowCount(); ++r) {
            const QTableWidgetItem* first = table()->item(r, 0);
            const QString bg = first->background().style() == Qt::NoBrush
                                   ? QString()
                                   : first->background().color().name().toUpper();
            const QString mark = bg == "#1E4D2B" ? "+" : bg == "#5A1E1E" ? "-" : bg;
            // Every cell of the row carries the mark and says what it means.
            for (int c = 1; c < table()->columnCount(); ++c)
                EXPECT_EQ(table()->item(r, c)->background(), first->background());
            if (mark == "+") {
                EXPECT_EQ(first->toolTip(), "Nueva desde el último refresco");
            } else if (mark == "-") {
                EXPECT_EQ(first->toolTip(), "Cerrada desde el último refresco");
            }
            out << first->text() + ":" + mark;
        }
        std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
            return a.section(':', 0, 0).toInt() < b.section(':', 0, 0).toInt();
        });
        return out;
    }
    QStringList menu_for_row(int row, std::unique_ptr<QMenu>& menu) {
        table()->clearSelection();
        table()->selectRow(row);
        menu.reset(tab->build_menu());
        QStringList texts;
        if (menu)
            for (QAction* a : menu->actions()) texts << a->text();
        return texts;
    }
    int row_of(const QString& pid) {
        for (int r = 0; r < table()->rowCount(); ++r)
            if (table()->item(r, 0)->text() == pid) return r;
        return -1;
    }

    Fake fake;
    std::unique_ptr<ui::ConnTab> tab;
};

TEST_F(ConnChangesTest, NewRowsGreenGoneRowsRedForOneRefresh) {
    fake.conns = {conn(1, "TCP", "10.0.0.5", 40001, "10.0.0.9", 443, "ESTABLISHED"),
                  conn(2, "TCP", "10.0.0.5", 40002, "10.0.0.9", 443, "ESTABLISHED"),
                  conn(3, "TCP", "0.0.0.0", 22, "", 0, "LISTEN")};
    make_tab(fake.backend());
    EXPECT_EQ(marks(), (QStringList{"1:", "2:", "3:"}));  // the first snapshot marks nothing

    {
        std::lock_guard g(fake.lock);
        fake.conns.erase(fake.conns.begin() + 1);  // 2 closed
        fake.conns.push_back(conn(4, "TCP", "10.0.0.5", 40004, "10.0.0.9", 80, "SYN_SENT"));
    }
    refresh();
    EXPECT_EQ(marks(), (QStringList{"1:", "2:-", "3:", "4:+"}));
    // The count speaks of the sockets that are there.
    EXPECT_EQ(qvtest::child<QLabel>(*tab, "conn_count_label")->text(),
              "Mostrando 3 de 3 conexiones");
    // The filters apply to the gone rows too, and keep the marks.
    qvtest::child<QLineEdit>(*tab, "filter_edit")->setText("4000");
    EXPECT_EQ(marks(), (QStringList{"1:", "2:-", "4:+"}));
    qvtest::child<QCheckBox>(*tab, "only_estab")->setChecked(true);
    EXPECT_EQ(marks(), (QStringList{"1:", "2:-"}));
    qvtest::child<QCheckBox>(*tab, "only_estab")->setChecked(false);
    qvtest::child<QLineEdit>(*tab, "filter_edit")->clear();
    // A gone row offers nothing to act on but copying.
    std::unique_ptr<QMenu> menu;
    EXPECT_FALSE(menu_for_row(row_of("2"), menu).contains("✂ Cerrar conexión"));
    EXPECT_FALSE(menu_for_row(row_of("2"), menu).join("|").contains("Terminar"));

    // One refresh later nothing changed: no marks, the gone row has left.
    refresh();
    EXPECT_EQ(marks(), (QStringList{"1:", "3:", "4:"}));

    // A listing that comes back empty (refused) shows nothing as gone.
    {
        std::lock_guard g(fake.lock);
        fake.conns.clear();
    }
    refresh();
    EXPECT_EQ(table()->rowCount(), 0);
}

TEST_F(ConnChangesTest, CloseIsOfferedForTcpConnectionsAndAsksFirst) {
    fake.conns = {conn(1, "TCP", "10.0.0.5", 40001, "10.0.0.9", 443, "ESTABLISHED"),
                  conn(2, "TCP", "::1", 5000, "::1", 6000, "CLOSE_WAIT"),
                  conn(3, "TCP", "0.0.0.0", 22, "", 0, "LISTEN"),
                  conn(5, "UDP", "10.0.0.5", 53, "10.0.0.9", 5353, "")};
    make_tab(fake.backend());
    std::unique_ptr<QMenu> menu;
    EXPECT_EQ(menu_for_row(row_of("1"), menu),
              (QStringList{"💀 Terminar proceso 'p1' (PID 1)", "✂ Cerrar conexión",
                           "🔒 Bloquear puerto 40001/TCP (Firewall)",
                           "🚫 Bloquear IP remota 10.0.0.9", "", "Copiar", "Exportar CSV…"})
                  .mid(0, 4));
    EXPECT_TRUE(menu_for_row(row_of("2"), menu).contains("✂ Cerrar conexión"));
    EXPECT_FALSE(menu_for_row(row_of("3"), menu).contains("✂ Cerrar conexión"));
    EXPECT_FALSE(menu_for_row(row_of("5"), menu).contains("✂ Cerrar conexión"));

    const auto close = [&](const QString& pid) {
        menu_for_row(row_of(pid), menu);
        for (QAction* a : menu->actions())
            if (a->text() == "✂ Cerrar conexión") a->trigger();
        settle();
    };
    // "No": nothing is closed, nothing refreshed.
    fake.answer_yes = false;
    const int before = fake.snapshots;
    close("1");
    ASSERT_EQ(fake.questions.size(), 1u);
    EXPECT_EQ(fake.questions[0], "¿Cerrar la conexión TCP 10.0.0.5:40001 ↔ 10.0.0.9:443?");
    EXPECT_TRUE(fake.closed.empty());
    EXPECT_EQ(fake.snapshots, before);

    // "Sí": the row's connection is closed, the answer shown, the table refreshed.
    fake.answer_yes = true;
    close("2");
    EXPECT_EQ(fake.questions.back(), "¿Cerrar la conexión TCP [::1]:5000 ↔ [::1]:6000?");
    ASSERT_EQ(fake.closed.size(), 1u);
    EXPECT_EQ(fake.closed[0].local_ip, "::1");
    EXPECT_EQ(fake.closed[0].local_port, 5000);
    EXPECT_EQ(fake.closed[0].remote_port, 6000);
    EXPECT_EQ(fake.closed[0].family, "IPv6");
    ASSERT_FALSE(fake.boxes.empty());
    EXPECT_EQ(fake.boxes.back(), (std::pair<QString, QString>{"Quorvel", "Conexión cerrada."}));
    EXPECT_EQ(fake.snapshots, before + 1);
}

#ifndef _WIN32
TEST_F(ConnChangesTest, ClosingARealLoopbackConnectionEndsBothSides) {
    if (!qvtest::running_as_root())
        GTEST_SKIP() << "closing another socket needs root (CAP_NET_ADMIN)";
    const auto open = [] { return ::socket(AF_INET, SOCK_STREAM, 0); };
    const int listener = open(), client = open();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int server = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    sockaddr_in local{};
    len = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);

    ui::ConnBackend backend = ui::ConnBackend::system();
    backend.confirm = [](QWidget*, const QString&) { return true; };
    QString answer;
    backend.inform = [&](QWidget*, const QString&, const QString& text) { answer = text; };
    make_tab(backend);
    qvtest::child<QLineEdit>(*tab, "filter_edit")
        ->setText(QString("tcp 127.0.0.1 %1 ").arg(ntohs(local.sin_port)));
    ASSERT_EQ(table()->rowCount(), 1) << "the client's socket is not listed";
    std::unique_ptr<QMenu> menu;
    ASSERT_TRUE(menu_for_row(0, menu).contains("✂ Cerrar conexión"));
    for (QAction* act : menu->actions())
        if (act->text() == "✂ Cerrar conexión") act->trigger();
    settle();
    if (answer.contains("CONFIG_INET_DIAG_DESTROY") || answer.contains("CAP_NET_ADMIN")) {
        for (int fd : {listener, client, server}) ::close(fd);
        GTEST_SKIP() << "the system refuses: " << answer.toStdString();
    }
    EXPECT_TRUE(answer.startsWith("Conexión cerrada: 127.0.0.1:")) << answer.toStdString();
    const auto read_end = [](int fd) {
        timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char c;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        return n == 0 ? 0 : (n < 0 ? errno : -1);
    };
    EXPECT_EQ(read_end(client), ECONNABORTED);
    EXPECT_EQ(read_end(server), ECONNRESET);
    for (int fd : {listener, client, server}) ::close(fd);
}
#endif

}  // namespace
