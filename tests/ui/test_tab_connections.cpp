#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "core/base/platform.h"
#include "core/connections/sockets.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "support/turn_probe.h"
#include "ui/tab_connections.h"
#include "ui/table_kit.h"
#include "ui/worker.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join("|").toStdString() << ']';
}
QT_END_NAMESPACE

namespace {

using core::connections::ConnectionInfo;
using core::connections::InterfaceStats;

ConnectionInfo conn(int pid, std::string process, std::string exe, std::string user,
                    std::string proto, std::string lip, int lport, std::string rip, int rport,
                    std::string state, std::string family) {
    ConnectionInfo c;
    c.pid = pid;
    c.process = std::move(process);
    c.exe = std::move(exe);
    c.user = std::move(user);
    c.proto = std::move(proto);
    c.local_ip = std::move(lip);
    c.local_port = lport;
    c.local_service = lport == 22 ? "SSH" : lport == 8080 ? "HTTP-Alt" : "";
    c.remote_ip = std::move(rip);
    c.remote_port = rport;
    c.remote_service = rport == 443 ? "HTTPS" : "";
    c.state = std::move(state);
    c.family = std::move(family);
    return c;
}

std::vector<ConnectionInfo> sample() {
    std::vector<ConnectionInfo> rows = {
        conn(100, "sshd", "/usr/sbin/sshd", "root", "TCP", "0.0.0.0", 22, "", 0, "LISTEN", "IPv4"),
        conn(200, "firefox", "/opt/firefox/firefox", "ana", "TCP", "10.66.0.5", 40000, "10.66.0.9",
             443, "ESTABLISHED", "IPv4"),
        conn(0, "", "", "", "UDP", "", 0, "", 0, "", "IPv4"),
        conn(300, "nginx", "/usr/sbin/nginx", "www-data", "TCP", "::", 8080, "", 0, "LISTEN",
             "IPv6"),
        conn(9, "a&b", "/bin/ab", "root", "TCP", "127.0.0.1", 5000, "127.0.0.1", 6000, "TIME_WAIT",
             "IPv4"),
    };
    rows[1].start_time = 4242;
    return rows;
}

// A scripted system and user, counting what the tab asks. The readings and
// the actions run on the tab's worker threads; the test changes the script
// only while no snapshot is being taken.
struct Fake {
    std::vector<ConnectionInfo> conns = sample();
    std::vector<InterfaceStats> stats = {{"lo", true, 0, 65536, 1000000, 1000000}};
    std::atomic<int> snapshots = 0, stat_reads = 0;
    std::vector<int> killed;
    std::vector<core::connections::ProcessIdentity> kill_targets;
    std::vector<std::pair<int, std::string>> ports;
    std::vector<std::string> ips;
    bool answer_yes = true;
    std::vector<QString> questions;
    std::vector<std::pair<QString, QString>> boxes;  // title, text

    ui::ConnBackend backend() {
        ui::ConnBackend b;
        b.get_connections = [this] {
            ++snapshots;
            return conns;
        };
        b.get_interface_stats = [this] {
            ++stat_reads;
            return stats;
        };
        b.kill_process = [this](const core::connections::ProcessIdentity& who) {
            const int pid = who.pid;
            killed.push_back(pid);
            kill_targets.push_back(who);
            return core::OpResult{true, "Proceso 'x' (PID " + std::to_string(pid) + ") terminado."};
        };
        b.block_port = [this](int port, const std::string& proto) {
            ports.emplace_back(port, proto);
            return core::OpResult{false, "Puerto inválido: " + std::to_string(port)};
        };
        b.block_ip = [this](const std::string& ip) {
            ips.push_back(ip);
            return core::OpResult{true, "IP bloqueada"};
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

// Waits until the tab has no snapshot on the way.
void settle(ui::ConnTab& tab) {
    EXPECT_TRUE(qvtest::wait_until([&] { return !tab.refreshing(); }, 10000));
}

class ConnTabTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qvtest::qt_app();
        tab = std::make_unique<ui::ConnTab>(fake.backend());
        settle(*tab);
    }
    void refresh() {
        tab->refresh();
        settle(*tab);
    }
    template <typename T>
    T* w(const char* name) {
        return qvtest::child<T>(*tab, name);
    }
    QTableWidget* table() { return w<QTableWidget>("table"); }
    QString count() { return w<QLabel>("conn_count_label")->text(); }
    // The PID column of every shown row, in row order.
    QStringList pids() {
        QStringList out;
        for (int r = 0; r < table()->rowCount(); ++r) out << table()->item(r, 0)->text();
        return out;
    }
    int row_of(const QString& pid) {
        for (int r = 0; r < table()->rowCount(); ++r)
            if (table()->item(r, 0)->text() == pid) return r;
        return -1;
    }
    QStringList menu_for(const QString& pid, std::unique_ptr<QMenu>& menu) {
        table()->clearSelection();
        if (!pid.isEmpty()) table()->selectRow(row_of(pid));
        menu.reset(tab->build_menu());
        QStringList texts;
        if (menu)
            for (QAction* a : menu->actions()) texts << a->text();
        return texts;
    }

    Fake fake;
    std::unique_ptr<ui::ConnTab> tab;
};

TEST_F(ConnTabTest, BuiltAndFilledByTheFirstSnapshot) {
    EXPECT_EQ(fake.snapshots, 1);
    EXPECT_EQ(fake.stat_reads, 1);
    EXPECT_EQ(w<QPushButton>("refresh_btn")->text(), "⟳  Refrescar");
    EXPECT_TRUE(w<QCheckBox>("auto_cb")->isChecked());
    EXPECT_EQ(w<QComboBox>("interval_combo")->currentText(), "2s");
    EXPECT_EQ(w<QComboBox>("interval_combo")->count(), 4);
    EXPECT_EQ(w<QLineEdit>("filter_edit")->placeholderText(), "Filtrar por proceso, IP, puerto...");
    EXPECT_FALSE(w<QCheckBox>("only_listen")->isChecked());
    EXPECT_FALSE(w<QCheckBox>("only_estab")->isChecked());
    EXPECT_EQ(table()->columnCount(), 11);
    QStringList headers;
    for (int c = 0; c < 11; ++c) headers << table()->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, ui::ConnTab::HEADERS);
    EXPECT_EQ(headers.join(","),
              "PID,Proceso,Proto,IP Local,Puerto Local,Servicio,IP Remota,Puerto Remoto,Servicio,"
              "Estado,Usuario");
    EXPECT_TRUE(table()->isSortingEnabled());
    for (int c = 0; c < 11; ++c)
        EXPECT_EQ(table()->horizontalHeader()->sectionResizeMode(c), QHeaderView::ResizeToContents);
    EXPECT_TRUE(table()->horizontalHeader()->stretchLastSection());
    EXPECT_EQ(table()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(count(), "Mostrando 5 de 5 conexiones");
    EXPECT_TRUE(tab->timer()->isActive());
    EXPECT_EQ(tab->timer()->interval(), 2000);
    EXPECT_EQ(w<QTextEdit>("stats_text")->maximumHeight(), 100);
    EXPECT_TRUE(w<QTextEdit>("stats_text")->isReadOnly());
}

TEST_F(ConnTabTest, FiltersWorkOnTheStoredSnapshot) {
    struct Case {
        const char* text;
        bool listen, estab;
        QStringList pids;  // shown, sorted by value
    };
    const Case cases[] = {
        {"", false, false, {"0", "9", "100", "200", "300"}},
        {"IPV6", false, false, {"300"}},       // family is searched
        {"/opt/fire", false, false, {"200"}},  // so is the executable
        {"ipv4", true, false, {"100"}},
        {"", true, false, {"100", "300"}},
        {"", false, true, {"200"}},
        {"", true, true, {}},             // nothing is both
        {" 443", false, false, {"200"}},  // a blank precedes the remote port
        {" irefox", false, false, {}},    // but never the middle of a word
        {"udp  0", false, false, {"0"}},  // empty fields keep their blanks
        {"www-data", false, false, {"300"}},
    };
    auto* edit = w<QLineEdit>("filter_edit");
    auto* listen = w<QCheckBox>("only_listen");
    auto* estab = w<QCheckBox>("only_estab");
    table()->sortByColumn(0, Qt::AscendingOrder);
    const QString panel = w<QTextEdit>("stats_text")->toPlainText();
    for (const Case& c : cases) {
        edit->setText(c.text);
        listen->setChecked(c.listen);
        estab->setChecked(c.estab);
        EXPECT_EQ(pids(), c.pids) << c.text << c.listen << c.estab;
        EXPECT_EQ(count(), QString("Mostrando %1 de 5 conexiones").arg(c.pids.size())) << c.text;
    }
    EXPECT_EQ(fake.snapshots, 1);  // filtering takes no new snapshot
    EXPECT_EQ(fake.stat_reads, 1);
    EXPECT_EQ(w<QTextEdit>("stats_text")->toPlainText(), panel);
}

TEST_F(ConnTabTest, RowCellsAndColours) {
    auto row_texts = [&](const QString& pid) {
        QStringList t;
        const int r = row_of(pid);
        for (int c = 0; c < 11; ++c) t << table()->item(r, c)->text();
        return t;
    };
    EXPECT_EQ(row_texts("100").join("|"), "100|sshd|TCP|0.0.0.0|22|SSH||||LISTEN|root");
    EXPECT_EQ(row_texts("200").join("|"),
              "200|firefox|TCP|10.66.0.5|40000||10.66.0.9|443|HTTPS|ESTABLISHED|ana");
    // Local port 0 reads "0"; remote port 0 reads empty.
    EXPECT_EQ(row_texts("0").join("|"), "0||UDP||0||||||");

    struct Case {
        const char* pid;
        const char* color;
    };
    for (const Case& c : {Case{"100", "#3498db"}, Case{"200", "#27ae60"}, Case{"9", "#e67e22"},
                          Case{"0", "#aaaaaa"}}) {
        const int r = row_of(c.pid);
        for (int col = 0; col < 11; ++col)
            EXPECT_EQ(table()->item(r, col)->foreground().color().name(), c.color) << c.pid;
    }
    EXPECT_EQ(ui::ConnTab::state_color("FIN_WAIT"), "#9B59B6");
    EXPECT_EQ(ui::ConnTab::state_color("SYN_SENT"), "#F39C12");
    EXPECT_EQ(ui::ConnTab::state_color("CLOSE_WAIT"), "#E74C3C");
    EXPECT_EQ(ui::ConnTab::state_color("listen"), "#AAAAAA");
}

TEST_F(ConnTabTest, SortOrderChosenByTheUserSurvivesRefresh) {
    table()->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(pids(), (QStringList{"0", "9", "100", "200", "300"}));
    table()->sortByColumn(1, Qt::DescendingOrder);
    w<QPushButton>("refresh_btn")->click();
    settle(*tab);
    EXPECT_EQ(fake.snapshots, 2);
    // Descending: the empty name comes first, as the reverse of ascending.
    EXPECT_EQ(table()->item(0, 1)->text(), "");
    EXPECT_EQ(table()->item(1, 1)->text(), "sshd");
    EXPECT_EQ(table()->item(4, 1)->text(), "a&b");
}

TEST_F(ConnTabTest, ColumnsSortByMeaning) {
    fake.conns = {
        conn(10, "b", "", "", "TCP", "10.0.0.10", 80, "10.0.0.9", 5000, "ESTABLISHED", "IPv4"),
        conn(9, "a", "", "", "TCP", "10.0.0.9", 443, "::1", 22, "ESTABLISHED", "IPv6"),
        conn(100, "c", "", "", "TCP", "10.0.0.100", 8080, "", 0, "LISTEN", "IPv4"),
    };
    refresh();
    refresh();  // the sample's sockets, gone, are shown one refresh more
    struct Case {
        int column;
        QStringList ascending;
    };
    const Case cases[] = {
        {0, {"9", "10", "100"}},    {3, {"10.0.0.9", "10.0.0.10", "10.0.0.100"}},
        {4, {"80", "443", "8080"}}, {6, {"10.0.0.9", "::1", ""}},  // IPv4, then IPv6, empty last
        {7, {"22", "5000", ""}},
    };
    for (const Case& c : cases) {
        table()->sortByColumn(c.column, Qt::AscendingOrder);
        EXPECT_EQ(qvtest::column_texts(table(), c.column), c.ascending) << c.column;
    }
}

TEST_F(ConnTabTest, MenuEntriesByTheirConditions) {
    std::unique_ptr<QMenu> menu;
    EXPECT_EQ(menu_for("200", menu), (QStringList{"💀 Terminar proceso 'firefox' (PID 200)",
                                                  "🔒 Bloquear puerto 40000/TCP (Firewall)",
                                                  "🚫 Bloquear IP remota 10.66.0.9"}));
    // No remote address: no remote entry.
    EXPECT_EQ(menu_for("100", menu), (QStringList{"💀 Terminar proceso 'sshd' (PID 100)",
                                                  "🔒 Bloquear puerto 22/TCP (Firewall)"}));
    // PID 0: no terminate entry; local port 0 still offers the port entry.
    EXPECT_EQ(menu_for("0", menu), (QStringList{"🔒 Bloquear puerto 0/UDP (Firewall)"}));
    // '&' in a process name stays a character, not a shortcut marker.
    EXPECT_EQ(menu_for("9", menu).first(), "💀 Terminar proceso 'a&&b' (PID 9)");
    // No selection: no menu.
    EXPECT_TRUE(menu_for("", menu).isEmpty());
    EXPECT_EQ(menu, nullptr);
}

TEST_F(ConnTabTest, RefreshKeepsTheSelectedSocketAndTheScrollPosition) {
    // Many rows, so that the view scrolls; the next snapshot lists them in
    // another order, drops one and adds one.
    fake.conns.clear();
    for (int i = 0; i < 400; ++i)
        fake.conns.push_back(conn(1000 + i, "p" + std::to_string(i), "", "", "TCP", "127.0.0.1",
                                  20000 + i, "127.0.0.1", 30000 + i, "ESTABLISHED", "IPv4"));
    refresh();
    table()->resize(600, 300);
    table()->sortByColumn(0, Qt::AscendingOrder);
    table()->selectRow(row_of("1250"));
    QScrollBar* bar = table()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();

    std::reverse(fake.conns.begin(), fake.conns.end());
    fake.conns.erase(fake.conns.begin() + 3);
    fake.conns.push_back(conn(999, "nuevo", "", "", "UDP", "127.0.0.1", 53, "", 0, "", "IPv4"));
    refresh();
    EXPECT_EQ(fake.snapshots, 3);
    EXPECT_EQ(table()->rowCount(), 401);  // the dropped socket stays once more, in red
    const QModelIndexList selected = table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(table()->item(selected[0].row(), 0)->text(), "1250");
    EXPECT_EQ(table()->currentRow(), selected[0].row());
    EXPECT_EQ(bar->value(), scrolled);

    // The same PID on another socket is another row: a socket that went away
    // takes the selection with it.
    fake.conns = {conn(1250, "p250", "", "", "TCP", "127.0.0.1", 20250, "127.0.0.1", 30999,
                       "ESTABLISHED", "IPv4")};
    refresh();
    EXPECT_TRUE(table()->selectionModel()->selectedRows().isEmpty());
    std::unique_ptr<QMenu> menu(tab->build_menu());
    EXPECT_EQ(menu, nullptr);
}

TEST_F(ConnTabTest, AnOpenMenuHoldsTheTableUntilItCloses) {
    table()->selectRow(row_of("200"));
    fake.conns.pop_back();
    QStringList texts;
    int rows_while_open = -1;
    bool arrived_while_open = false;
    QTimer::singleShot(0, tab.get(), [&] {
        QMenu* menu = nullptr;
        qvtest::wait_until(
            [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 5000);
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) texts << a->text();
        // A timer tick skips while the menu is shown; a snapshot asked for
        // anyway waits for the menu to close.
        const int before = fake.snapshots;
        QMetaObject::invokeMethod(tab->timer(), "timeout");
        EXPECT_FALSE(tab->refreshing());
        EXPECT_EQ(fake.snapshots, before);
        tab->refresh();
        arrived_while_open = qvtest::wait_until([&] { return !tab->refreshing(); }, 5000);
        rows_while_open = table()->rowCount();
        menu->close();
    });
    emit table()->customContextMenuRequested(QPoint(5, 5));
    EXPECT_EQ(texts, (QStringList{"💀 Terminar proceso 'firefox' (PID 200)",
                                  "🔒 Bloquear puerto 40000/TCP (Firewall)",
                                  "🚫 Bloquear IP remota 10.66.0.9", "Copiar", "Exportar CSV…"}));
    EXPECT_TRUE(arrived_while_open);
    EXPECT_EQ(rows_while_open, 5);
    EXPECT_TRUE(qvtest::wait_until([&] { return table()->rowCount() == 4; }, 5000));
    EXPECT_EQ(table()->item(table()->currentRow(), 0)->text(), "200");
}

TEST_F(ConnTabTest, CopiarAndCsvExportGiveTheRowsAsShown) {
    table()->sortByColumn(0, Qt::AscendingOrder);
    table()->selectRow(row_of("200"));
    QAction* copy = table()->findChild<QAction*>("table_copy");
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(table()->findChild<QAction*>("table_export_csv"), nullptr);
    copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(),
              "200\tfirefox\tTCP\t10.66.0.5\t40000\t\t10.66.0.9\t443\tHTTPS\tESTABLISHED\tana\n");

    QTemporaryDir dir;
    const QString path = dir.filePath("conexiones.csv");
    ASSERT_EQ(ui::write_csv(path, *table()), "");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));  // the UTF-8 mark spreadsheets look for
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split("\r\n");
    ASSERT_EQ(lines.size(), 7);  // header, five rows, the empty rest after the last CRLF
    // The two "Servicio" columns are told apart in the file.
    EXPECT_EQ(lines[0],
              "PID,Proceso,Proto,IP Local,Puerto Local,Servicio Local,IP Remota,Puerto Remoto,"
              "Servicio Remoto,Estado,Usuario");
    EXPECT_EQ(lines[1], "0,,UDP,,0,,,,,,");
    EXPECT_EQ(lines[2], "9,a&b,TCP,127.0.0.1,5000,,127.0.0.1,6000,,TIME_WAIT,root");
    EXPECT_EQ(lines[5], "300,nginx,TCP,::,8080,HTTP-Alt,,,,LISTEN,www-data");
    EXPECT_EQ(lines[6], "");
}

TEST_F(ConnTabTest, MenuActionsUseTheValuesTakenWhenItOpened) {
    std::unique_ptr<QMenu> menu;
    menu_for("0", menu);
    fake.conns.clear();
    refresh();  // a refresh while the menu is open
    menu->actions().at(0)->trigger();
    EXPECT_EQ(fake.questions.back(), "¿Bloquear el puerto 0/UDP en el firewall?");
    ASSERT_TRUE(qvtest::wait_until([&] { return !fake.boxes.empty(); }, 5000));
    ASSERT_EQ(fake.ports.size(), 1u);
    EXPECT_EQ(fake.ports[0], (std::pair<int, std::string>{0, "UDP"}));
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0], (std::pair<QString, QString>{"Firewall", "Puerto inválido: 0"}));
    EXPECT_FALSE(tab->refreshing());  // no refresh after a block
    EXPECT_EQ(fake.snapshots, 2);

    fake.conns = sample();
    refresh();
    menu_for("200", menu);
    menu->actions().at(2)->trigger();
    EXPECT_EQ(fake.questions.back(), "¿Bloquear la IP remota 10.66.0.9 en el firewall?");
    ASSERT_TRUE(qvtest::wait_until([&] { return fake.boxes.size() == 2; }, 5000));
    EXPECT_EQ(fake.ips, (std::vector<std::string>{"10.66.0.9"}));
    EXPECT_EQ(fake.boxes.back(), (std::pair<QString, QString>{"Firewall", "IP bloqueada"}));
    EXPECT_EQ(fake.snapshots, 3);
}

TEST_F(ConnTabTest, BlockingAnsweredNoDoesNothing) {
    std::unique_ptr<QMenu> menu;
    fake.answer_yes = false;
    menu_for("200", menu);
    menu->actions().at(1)->trigger();
    menu->actions().at(2)->trigger();
    EXPECT_EQ(fake.questions,
              (std::vector<QString>{"¿Bloquear el puerto 40000/TCP en el firewall?",
                                    "¿Bloquear la IP remota 10.66.0.9 en el firewall?"}));
    EXPECT_FALSE(tab->acting());
    EXPECT_TRUE(fake.ports.empty());
    EXPECT_TRUE(fake.ips.empty());
    EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(ConnTabTest, TerminateAsksFirstAndRefreshesAfter) {
    std::unique_ptr<QMenu> menu;
    fake.answer_yes = false;
    menu_for("200", menu);
    menu->actions().at(0)->trigger();
    EXPECT_EQ(fake.questions, (std::vector<QString>{"¿Terminar el proceso firefox (PID 200)?"}));
    EXPECT_FALSE(tab->acting());
    EXPECT_TRUE(fake.killed.empty());
    EXPECT_TRUE(fake.boxes.empty());
    EXPECT_EQ(fake.snapshots, 1);

    fake.answer_yes = true;
    menu->actions().at(0)->trigger();
    ASSERT_TRUE(qvtest::wait_until([&] { return !fake.boxes.empty(); }, 5000));
    settle(*tab);
    EXPECT_EQ(fake.killed, (std::vector<int>{200}));
    // The kill is for the process the row showed, as the row read it.
    ASSERT_EQ(fake.kill_targets.size(), 1u);
    EXPECT_EQ(fake.kill_targets[0].start_time, 4242u);
    EXPECT_EQ(fake.kill_targets[0].name, "firefox");
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].first, "Quorvel");
    EXPECT_EQ(fake.boxes[0].second, "Proceso 'x' (PID 200) terminado.");
    EXPECT_EQ(fake.snapshots, 2);
    EXPECT_EQ(fake.stat_reads, 2);
}

TEST_F(ConnTabTest, IntervalAndAutoRefreshRules) {
    auto* combo = w<QComboBox>("interval_combo");
    auto* autocb = w<QCheckBox>("auto_cb");
    QTimer* t = tab->timer();

    combo->setCurrentIndex(3);
    EXPECT_TRUE(t->isActive());
    EXPECT_EQ(t->interval(), 10000);
    EXPECT_GT(t->remainingTime(), 9000);  // the countdown restarted

    autocb->setChecked(false);
    EXPECT_FALSE(t->isActive());
    combo->setCurrentIndex(0);
    EXPECT_FALSE(t->isActive());
    EXPECT_EQ(t->interval(), 1000);
    EXPECT_EQ(fake.snapshots, 1);  // neither toggling nor the interval refreshes

    autocb->setChecked(true);
    EXPECT_TRUE(t->isActive());
    EXPECT_EQ(t->interval(), 1000);
    QApplication::processEvents();
    EXPECT_FALSE(tab->refreshing());  // not at once...
    EXPECT_EQ(fake.snapshots, 1);
    QSignalSpy ticks(t, &QTimer::timeout);
    ASSERT_TRUE(qvtest::wait_until([&] { return fake.snapshots != 1; }, 5000));
    EXPECT_EQ(ticks.count(), 1);  // ...but when the timer fires
    settle(*tab);
    EXPECT_EQ(fake.snapshots, 2);
    EXPECT_EQ(fake.stat_reads, 2);

    for (int i = 0; i < 4; ++i) {
        combo->setCurrentIndex(i);
        EXPECT_EQ(t->interval(), (std::array{1000, 2000, 5000, 10000})[i]);
    }
    w<QPushButton>("refresh_btn")->click();
    settle(*tab);
    EXPECT_EQ(t->interval(), 10000);  // the button leaves the timer alone
    EXPECT_TRUE(t->isActive());
}

TEST(ConnTabStats, LineFormat) {
    struct Case {
        InterfaceStats s;
        const char* line;
    };
    const Case cases[] = {
        {{"eth0", true, 1000, 1500, 11250000, 0, 1, 2, 3, 4},
         "eth0             ↑11.2MB  ↓0.0MB  Err:3  Drop:7  1000Mbps  MTU:1500"},
        {{"qv6-a-very-long-name", true, 0, 65536, 1049999, 123456789012, 0, 0, 0, 0},
         "qv6-a-very-long-name ↑1.0MB  ↓123456.8MB  Err:0  Drop:0  0Mbps  MTU:65536"},
        {{"exactly16chars__", true, 10, 9000, 50000, 150000, 0, 0, 0, 0},
         "exactly16chars__ ↑0.1MB  ↓0.1MB  Err:0  Drop:0  10Mbps  MTU:9000"},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::ConnTab::stats_line(c.s), QString(c.line));
}

TEST_F(ConnTabTest, PanelListsOnlyInterfacesThatAreUp) {
    fake.stats = {{"lo", true, 0, 65536, 0, 0},
                  {"qv6dn", false, 0, 1500, 5, 5},
                  {"qv6up", true, 10000, 1500, 2000000, 3000000}};
    refresh();
    EXPECT_EQ(w<QTextEdit>("stats_text")->toPlainText(),
              "lo               ↑0.0MB  ↓0.0MB  Err:0  Drop:0  0Mbps  MTU:65536\n"
              "qv6up            ↑2.0MB  ↓3.0MB  Err:0  Drop:0  10000Mbps  MTU:1500");
    EXPECT_EQ(w<QTextEdit>("stats_text")->font().family(), "Courier");
    EXPECT_EQ(w<QTextEdit>("stats_text")->font().pointSize(), 9);
    EXPECT_TRUE(QFontInfo(w<QTextEdit>("stats_text")->font()).fixedPitch());
    fake.stats[0].isup = fake.stats[2].isup = false;
    refresh();
    EXPECT_EQ(w<QTextEdit>("stats_text")->toPlainText(), "");
}

TEST_F(ConnTabTest, RefusedListingShowsAnEmptyTable) {
    fake.conns.clear();
    fake.stats = {{"lo", true, 0, 65536, 0, 0}};
    refresh();
    EXPECT_EQ(table()->rowCount(), 0);
    EXPECT_EQ(count(), "Mostrando 0 de 0 conexiones");
    EXPECT_TRUE(w<QTextEdit>("stats_text")->toPlainText().startsWith("lo "));
}

TEST(ConnTabSystem, DefaultConstructionReadsTheSystem) {
    qvtest::qt_app();
    ui::ConnTab tab;
    settle(tab);
    const auto* label = tab.findChild<QLabel*>("conn_count_label");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().startsWith("Mostrando ")) << label->text().toStdString();
    EXPECT_TRUE(tab.timer()->isActive());
}

TEST_F(ConnTabTest, InterfacePanelIsAsTallAsItsText) {
    tab->resize(1000, 800);
    tab->show();
    QApplication::processEvents();
    auto* box = w<QGroupBox>("stats_box");
    auto* text = w<QTextEdit>("stats_text");
    EXPECT_LE(text->height(), 100);
    // Only the frame and its title around the field, no band below it.
    EXPECT_LE(box->height() - text->height(), 60) << box->height() << " " << text->height();
    EXPECT_GT(table()->height(), 400);
}

// A process the test owns, shown as the one row of a tab whose kill is the
// real one.
class ConnTabRealKill : public ::testing::Test {
  protected:
    void SetUp() override {
        qvtest::qt_app();
        child.start("sleep", {"60"});
        ASSERT_TRUE(child.waitForStarted());
        pid = static_cast<int>(child.processId());
        fake.conns = {conn(pid, "sleep", "/bin/sleep", "", "TCP", "127.0.0.1", 40123, "", 0,
                           "LISTEN", "IPv4")};
    }
    void TearDown() override {
        child.kill();
        child.waitForFinished();
    }

    // The tab on fake.conns, its row selected, and the row's menu.
    std::unique_ptr<QMenu> row_menu() {
        ui::ConnBackend backend = fake.backend();
        backend.kill_process = [](const core::connections::ProcessIdentity& who) {
            return core::connections::kill_process(who);
        };
        tab = std::make_unique<ui::ConnTab>(backend);
        settle(*tab);
        tab->findChild<QTableWidget*>("table")->selectRow(0);
        return std::unique_ptr<QMenu>(tab->build_menu());
    }

    QProcess child;
    int pid = 0;
    Fake fake;
    std::unique_ptr<ui::ConnTab> tab;
};

TEST_F(ConnTabRealKill, TheConfirmationNamesTheProcessAndTheKillEndsIt) {
    auto menu = row_menu();
    ASSERT_NE(menu, nullptr);
    qvtest::TurnProbe probe;
    menu->actions().at(0)->trigger();
    EXPECT_EQ(fake.questions,
              (std::vector<QString>{QString("¿Terminar el proceso sleep (PID %1)?").arg(pid)}));
    EXPECT_TRUE(qvtest::wait_until([&] { return child.state() == QProcess::NotRunning; }, 10000));
    ASSERT_TRUE(qvtest::wait_until([&] { return !fake.boxes.empty(); }, 10000));
    settle(*tab);
    EXPECT_LT(probe.longest_ms(), qvtest::kHeldTurnMs);
    EXPECT_EQ(fake.boxes[0].first, "Quorvel");
    EXPECT_EQ(fake.snapshots, 2);  // refreshed after the kill
}

// The row was read before its id passed to another process (here: a start
// time that is not the live process's own): the kill refuses and says so,
// and the process in its place lives on.
TEST_F(ConnTabRealKill, AnotherProcessUnderTheRowsIdIsLeftAlone) {
    const auto started = core::sockets::process_start(pid);
    ASSERT_TRUE(started.ok());
    fake.conns[0].start_time = *started + 1;
    auto menu = row_menu();
    ASSERT_NE(menu, nullptr);
    menu->actions().at(0)->trigger();
    ASSERT_TRUE(qvtest::wait_until([&] { return !fake.boxes.empty(); }, 10000));
    settle(*tab);
    EXPECT_EQ(fake.boxes[0].first, "Quorvel");
    EXPECT_EQ(fake.boxes[0].second, QString("El PID %1 ya no es 'sleep': no se terminó.").arg(pid));
    EXPECT_FALSE(child.waitForFinished(300));
    EXPECT_EQ(child.state(), QProcess::Running);
    EXPECT_EQ(fake.snapshots, 2);  // refreshed: the table shows who holds the id now
}

// The real default confirmation starts on "No".
TEST(ConnTabKill, TheSystemConfirmationDefaultsToNo) {
    qvtest::qt_app();
    const ui::ConnBackend backend = ui::ConnBackend::system();
    QString default_text, title;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        qvtest::wait_until(
            [&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); },
            5000);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        default_text = box->defaultButton() ? box->defaultButton()->text() : QString();
        box->defaultButton()->click();
    });
    EXPECT_FALSE(backend.confirm(nullptr, "¿Terminar el proceso sleep (PID 1)?"));
    EXPECT_EQ(title, "Confirmar");
    EXPECT_EQ(default_text, "No");
}

// Sockets that stay open while they live: loopback listeners on free ports.
class LoopbackSockets {
  public:
    explicit LoopbackSockets(int n) {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < static_cast<rlim_t>(n) + 256 && limit.rlim_max > limit.rlim_cur) {
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(n) + 256);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        for (int i = 0; i < n; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0) break;
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                ::listen(fd, 1) != 0) {
                ::close(fd);
                break;
            }
            fds_.push_back(fd);
        }
    }
    ~LoopbackSockets() {
        for (int fd : fds_) ::close(fd);
    }
    int count() const { return static_cast<int>(fds_.size()); }

  private:
    std::vector<int> fds_;
};

TEST(ConnTabSystem, ThousandsOfSocketsNeverHoldTheWindow) {
    qvtest::qt_app();
    LoopbackSockets sockets(2000);
    ASSERT_EQ(sockets.count(), 2000);
    ui::ConnTab tab;
    tab.resize(1200, 800);
    tab.show();
    auto* table = tab.findChild<QTableWidget*>("table");
    qvtest::TurnProbe probe;
    settle(tab);
    ASSERT_GE(table->rowCount(), 2000);
    table->sortByColumn(4, Qt::AscendingOrder);
    table->selectRow(1500);
    const QString picked = table->item(1500, 4)->text();
    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum() / 2);
    const int scrolled = table->verticalScrollBar()->value();
    probe.start();
    for (int i = 0; i < 3; ++i) {
        tab.refresh();
        settle(tab);
    }
    const qint64 longest = probe.longest_ms();
    std::cout << "[ longest turn over 3 refreshes of " << table->rowCount()
              << " sockets: " << longest << " ms ]\n";
    EXPECT_LT(longest, qvtest::kHeldTurnMs);
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(table->item(selected[0].row(), 4)->text(), picked);
    EXPECT_EQ(table->verticalScrollBar()->value(), scrolled);
}

TEST(ConnTabSystem, ClosingMidRefreshLeavesNothingRunning) {
    qvtest::qt_app();
    std::atomic<bool> inside{false}, release{false};
    Fake fake;
    ui::ConnBackend backend = fake.backend();
    backend.get_connections = [&] {
        inside = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return sample();
    };
    auto tab = std::make_unique<ui::ConnTab>(backend);
    ASSERT_TRUE(qvtest::wait_until([&] { return inside.load(); }, 5000));
    EXPECT_TRUE(tab->refreshing());
    tab.reset();  // closed while the snapshot is being taken
    release = true;
    EXPECT_TRUE(ui::Launcher::instance().cancel_all_and_wait(std::chrono::milliseconds(3000)));
    EXPECT_EQ(ui::Launcher::instance().running_count(), 0);
    EXPECT_EQ(fake.stat_reads, 0);  // the cancelled walk went no further
    QApplication::processEvents();  // its post finds no tab, and nothing breaks
}

}  // namespace

// Sockets without a process say why: the kernel's own, or an owner hidden
// from an ordinary user; only such a user is told, once, that root (or an
// administrator) sees every owner.
TEST(ConnTabOwners, NoProcessSaysWhyAndTheNoteShowsOnlyWithoutRights) {
    qvtest::qt_app();
    for (const bool privileged : {false, true}) {
        SCOPED_TRACE(privileged);
        Fake fake;
        fake.conns = {
            conn(100, "sshd", "/usr/sbin/sshd", "root", "TCP", "0.0.0.0", 22, "", 0, "LISTEN",
                 "IPv4"),
            conn(0, "", "", "", "TCP", "10.66.0.5", 40000, "10.66.0.9", 443, "TIME_WAIT", "IPv4"),
            conn(0, "", "", "", "TCP", "0.0.0.0", 631, "", 0, "LISTEN", "IPv4"),
        };
        fake.conns[1].owner = core::connections::OwnerKind::system;
        fake.conns[2].owner = core::connections::OwnerKind::denied;
        ui::ConnBackend backend = fake.backend();
        backend.privileged = [privileged] { return privileged; };
        ui::ConnTab tab(backend);
        settle(tab);
        auto* table = qvtest::child<QTableWidget>(tab, "table");
        EXPECT_TRUE(table->verticalHeader()->isHidden());  // no row numbers, as every table
        QStringList processes;
        for (int r = 0; r < table->rowCount(); ++r) {
            const QString port = table->item(r, 4)->text();
            processes << port + "=" + table->item(r, 1)->text();
        }
        processes.sort();
        EXPECT_EQ(processes, (QStringList{"22=sshd", "40000=(sistema)", "631=(acceso denegado)"}));
        // The owner texts are found by the filter too.
        qvtest::child<QLineEdit>(tab, "filter_edit")->setText("denegado");
        EXPECT_EQ(table->rowCount(), 1);

        auto* note = tab.findChild<QLabel*>("owner_note");
        if (privileged) {
            EXPECT_EQ(note, nullptr);
        } else {
            ASSERT_NE(note, nullptr);
            EXPECT_EQ(note->text(),
                      QString("ℹ Solo como %1 se ven los propietarios de todos los sockets; los "
                              "de otros usuarios figuran como \"(acceso denegado)\".")
                          .arg(core::kAdminWord));
        }
    }
}
