#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <array>
#include <memory>

#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "ui/tab_connections.h"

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
    return {
        conn(100, "sshd", "/usr/sbin/sshd", "root", "TCP", "0.0.0.0", 22, "", 0, "LISTEN", "IPv4"),
        conn(200, "firefox", "/opt/firefox/firefox", "ana", "TCP", "10.66.0.5", 40000, "10.66.0.9",
             443, "ESTABLISHED", "IPv4"),
        conn(0, "", "", "", "UDP", "", 0, "", 0, "", "IPv4"),
        conn(300, "nginx", "/usr/sbin/nginx", "www-data", "TCP", "::", 8080, "", 0, "LISTEN",
             "IPv6"),
        conn(9, "a&b", "/bin/ab", "root", "TCP", "127.0.0.1", 5000, "127.0.0.1", 6000, "TIME_WAIT",
             "IPv4"),
    };
}

// A scripted system and user, counting what the tab asks.
struct Fake {
    std::vector<ConnectionInfo> conns = sample();
    std::vector<InterfaceStats> stats = {{"lo", true, 0, 65536, 1000000, 1000000}};
    int snapshots = 0, stat_reads = 0;
    std::vector<int> killed;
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
        b.kill_process = [this](int pid) {
            killed.push_back(pid);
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

class ConnTabTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qvtest::qt_app();
        tab = std::make_unique<ui::ConnTab>(fake.backend());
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

TEST_F(ConnTabTest, BuiltAndFilledDuringConstruction) {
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
        QStringList pids;  // shown, sorted as text
    };
    const Case cases[] = {
        {"", false, false, {"0", "100", "200", "300", "9"}},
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
    EXPECT_EQ(pids(), (QStringList{"0", "100", "200", "300", "9"}));  // text order: 9 last
    table()->sortByColumn(1, Qt::DescendingOrder);
    w<QPushButton>("refresh_btn")->click();
    EXPECT_EQ(fake.snapshots, 2);
    EXPECT_EQ(table()->item(0, 1)->text(), "sshd");
    EXPECT_EQ(table()->item(4, 1)->text(), "");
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

TEST_F(ConnTabTest, RefreshClearsTheSelectionSoNoMenuFollows) {
    table()->selectRow(row_of("200"));
    tab->refresh();
    std::unique_ptr<QMenu> menu(tab->build_menu());
    EXPECT_EQ(menu, nullptr);
}

TEST_F(ConnTabTest, MenuActionsUseTheValuesTakenWhenItOpened) {
    std::unique_ptr<QMenu> menu;
    menu_for("0", menu);
    fake.conns.clear();
    tab->refresh();  // a timed refresh while the menu is open
    menu->actions().at(0)->trigger();
    ASSERT_EQ(fake.ports.size(), 1u);
    EXPECT_EQ(fake.ports[0], (std::pair<int, std::string>{0, "UDP"}));
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0], (std::pair<QString, QString>{"Firewall", "Puerto inválido: 0"}));
    EXPECT_EQ(fake.snapshots, 2);  // no refresh after a block

    fake.conns = sample();
    tab->refresh();
    menu_for("200", menu);
    menu->actions().at(2)->trigger();
    EXPECT_EQ(fake.ips, (std::vector<std::string>{"10.66.0.9"}));
    EXPECT_EQ(fake.boxes.back(), (std::pair<QString, QString>{"Firewall", "IP bloqueada"}));
    EXPECT_EQ(fake.snapshots, 3);
}

TEST_F(ConnTabTest, TerminateAsksFirstAndRefreshesAfter) {
    std::unique_ptr<QMenu> menu;
    fake.answer_yes = false;
    menu_for("200", menu);
    menu->actions().at(0)->trigger();
    EXPECT_EQ(fake.questions, (std::vector<QString>{"¿Terminar el proceso PID 200?"}));
    EXPECT_TRUE(fake.killed.empty());
    EXPECT_TRUE(fake.boxes.empty());
    EXPECT_EQ(fake.snapshots, 1);

    fake.answer_yes = true;
    menu->actions().at(0)->trigger();
    EXPECT_EQ(fake.killed, (std::vector<int>{200}));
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
    EXPECT_EQ(fake.snapshots, 1);  // not at once...
    QElapsedTimer clock;
    clock.start();
    qvtest::wait_until([&] { return fake.snapshots != 1; }, 5000);
    EXPECT_EQ(fake.snapshots, 2);  // ...but one interval later
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_EQ(fake.stat_reads, 2);

    for (int i = 0; i < 4; ++i) {
        combo->setCurrentIndex(i);
        EXPECT_EQ(t->interval(), (std::array{1000, 2000, 5000, 10000})[i]);
    }
    w<QPushButton>("refresh_btn")->click();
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
    tab->refresh();
    EXPECT_EQ(w<QTextEdit>("stats_text")->toPlainText(),
              "lo               ↑0.0MB  ↓0.0MB  Err:0  Drop:0  0Mbps  MTU:65536\n"
              "qv6up            ↑2.0MB  ↓3.0MB  Err:0  Drop:0  10000Mbps  MTU:1500");
    EXPECT_EQ(w<QTextEdit>("stats_text")->font().family(), "Courier");
    EXPECT_EQ(w<QTextEdit>("stats_text")->font().pointSize(), 9);
    fake.stats[0].isup = fake.stats[2].isup = false;
    tab->refresh();
    EXPECT_EQ(w<QTextEdit>("stats_text")->toPlainText(), "");
}

TEST_F(ConnTabTest, RefusedListingShowsAnEmptyTable) {
    fake.conns.clear();
    fake.stats = {{"lo", true, 0, 65536, 0, 0}};
    tab->refresh();
    EXPECT_EQ(table()->rowCount(), 0);
    EXPECT_EQ(count(), "Mostrando 0 de 0 conexiones");
    EXPECT_TRUE(w<QTextEdit>("stats_text")->toPlainText().startsWith("lo "));
}

TEST(ConnTabSystem, DefaultConstructionReadsTheSystem) {
    qvtest::qt_app();
    ui::ConnTab tab;
    const auto* label = tab.findChild<QLabel*>("conn_count_label");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().startsWith("Mostrando ")) << label->text().toStdString();
    EXPECT_TRUE(tab.timer()->isActive());
}

}  // namespace
