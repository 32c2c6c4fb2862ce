#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "support/fake_netsh.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "support/test_support.h"
#include "support/turn_probe.h"
#include "ui/tab_firewall.h"
#include "ui/table_kit.h"
#include "ui/worker.h"

using Argv = std::vector<std::string>;

namespace {

// Answers every message box that opens while it lives and remembers it, so a
// test never blocks on a modal dialog and can check what was shown.
class BoxAnswerer final : public QObject {
  public:
    struct Box {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        bool defaults_to_no;
    };

    explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer) {
        connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::poll);
        timer_.start(10);
    }
    void answer_with(QMessageBox::StandardButton answer) { answer_ = answer; }
    QList<Box> take() { return std::exchange(boxes_, {}); }

  private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == handled_) return;
        handled_ = box;
        boxes_.append({box->icon(), box->windowTitle(), box->text(),
                       box->defaultButton() != nullptr &&
                           box->defaultButton() == box->button(QMessageBox::No)});
        QAbstractButton* b = box->button(answer_);
        if (!b) b = box->button(QMessageBox::Ok);
        if (!b) b = box->buttons().value(0);
        b->click();
    }

    QTimer timer_;
    QMessageBox::StandardButton answer_;
    QPointer<QMessageBox> handled_;
    QList<Box> boxes_;
};

const char* const STATE_MIXED =
    "\r\nDomain Profile Settings: \r\n------\r\nState                                 ON\r\n\r\n"
    "Private Profile Settings: \r\n------\r\nState                                 OFF\r\n"
    "Ok.\r\n";
const char* const STATE_ALL_ON =
    "Domain Profile Settings:\nState ON\nPrivate Profile Settings:\nState ON\n"
    "Public Profile Settings:\nState ON\n";
const QString INITIAL_STYLE = "font-weight: bold; padding: 4px 12px;";

class FirewallTabTest : public ::testing::Test {
  protected:
    void SetUp() override { qvtest::qt_app(); }

    // A tab built while netsh prints `state_output`, its profile read done,
    // with the run log cleared.
    void make_tab(const std::string& state_output) {
        netsh.out(state_output);
        tab = std::make_unique<ui::FirewallTab>();
        wait_idle();
        netsh.clear_runs();
    }
    // Until no netsh run of the tab is under way.
    void wait_idle() {
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("load_in_btn")->isEnabled() &&
                                     !child<QPushButton>("stop_btn")->isEnabled(),
                                 15000);
    }
    // Clicks and waits for the work the click started.
    void run(const char* name) {
        click(name);
        wait_idle();
    }
    QString status() { return child<QLabel>("status_label")->text(); }
    template <typename T>
    T* child(const char* name) {
        return qvtest::child<T>(*tab, name);
    }
    void click(const char* name) { child<QPushButton>(name)->click(); }
    QLabel* label(const char* profile) {
        return child<QLabel>(("state_" + std::string(profile) + "_label").c_str());
    }
    static QStringList column(QTableWidget* t, int col) {
        return qvtest::column_texts(t, col, "<null>");
    }

    qvtest::FakeNetsh netsh;
    // "Sí" to every question, unless a test says otherwise.
    BoxAnswerer boxes{QMessageBox::Yes};
    std::unique_ptr<ui::FirewallTab> tab;
};

TEST_F(FirewallTabTest, WidgetsAsBuilt) {
    make_tab("");
    EXPECT_EQ(child<QSpinBox>("port_spin")->minimum(), 1);
    EXPECT_EQ(child<QSpinBox>("port_spin")->maximum(), 65535);
    EXPECT_EQ(child<QSpinBox>("port_spin")->value(), 8080);
    auto items = [](QComboBox* c) {
        QStringList out;
        for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
        return out;
    };
    EXPECT_EQ(items(child<QComboBox>("proto_combo")), QStringList({"TCP", "UDP", "Any"}));
    EXPECT_EQ(items(child<QComboBox>("dir_combo")), QStringList({"in", "out"}));
    EXPECT_EQ(items(child<QComboBox>("ip_dir_combo")), QStringList({"in", "out"}));
    EXPECT_EQ(child<QLineEdit>("ip_edit")->placeholderText(), "192.168.1.X");
    EXPECT_EQ(child<QPushButton>("fw_on_btn")->text(), "✅ Activar Firewall (all)");
    EXPECT_EQ(child<QPushButton>("fw_off_btn")->text(), "❌ Desactivar Firewall (all)");

    auto* pages = child<QTabWidget>("tabs_widget");
    ASSERT_EQ(pages->count(), 3);
    EXPECT_EQ(pages->tabText(0), "Reglas Entrada (IN)");
    EXPECT_EQ(pages->tabText(1), "Reglas Salida (OUT)");
    EXPECT_EQ(pages->tabText(2), "IPs Bloqueadas");
    auto headers = [](QTableWidget* t) {
        QStringList out;
        for (int c = 0; c < t->columnCount(); ++c) {
            out << t->horizontalHeaderItem(c)->text();
            EXPECT_EQ(t->horizontalHeader()->sectionResizeMode(c), QHeaderView::Stretch);
        }
        return out;
    };
    const QStringList rule_cols = {"Nombre",    "Protocolo", "Puerto Local",
                                   "IP Remota", "Acción",    "Habilitada"};
    for (const char* name : {"rules_in_table", "rules_out_table"}) {
        auto* t = child<QTableWidget>(name);
        EXPECT_EQ(headers(t), rule_cols);
        EXPECT_EQ(t->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_TRUE(t->alternatingRowColors());
        EXPECT_EQ(t->rowCount(), 0);
    }
    EXPECT_EQ(headers(child<QTableWidget>("blocked_ips_table")),
              QStringList({"IP", "Regla", "Dirección"}));
}

TEST_F(FirewallTabTest, StateLabelsShowWhatWasRead) {
    make_tab(STATE_MIXED);
    EXPECT_EQ(label("domain")->text(), "Domain: ON");
    EXPECT_EQ(label("domain")->styleSheet(), "font-weight:bold;padding:4px 12px;color:#27AE60;");
    EXPECT_EQ(label("private")->text(), "Private: OFF");
    EXPECT_EQ(label("private")->styleSheet(), "font-weight:bold;padding:4px 12px;color:#E74C3C;");
    // Missing from the output: untouched.
    EXPECT_EQ(label("public")->text(), "Public: ...");
    EXPECT_EQ(label("public")->styleSheet(), INITIAL_STYLE);
}

TEST_F(FirewallTabTest, SpanishStatesReachTheLabels) {
    make_tab(
        "Configuración de Perfil de dominio:\r\nEstado   DESACTIVADO\r\n"
        "Configuración de Perfil privado:\r\nEstado   ACTIVADO\r\n"
        "Configuración de Perfil público:\r\nEstado   DESACTIVAR\r\n");
    EXPECT_EQ(label("domain")->text(), "Domain: OFF");
    EXPECT_EQ(label("private")->text(), "Private: ON");
    EXPECT_EQ(label("public")->text(), "Public: OFF");
}

TEST_F(FirewallTabTest, SuccessfulSwitchRereadsWithoutABox) {
    make_tab(STATE_MIXED);
    netsh.out(STATE_ALL_ON);
    run("fw_on_btn");
    EXPECT_TRUE(boxes.take().isEmpty());
    EXPECT_EQ(netsh.runs(), (std::vector<Argv>{{"advfirewall", "set", "allprofile", "state", "on"},
                                               {"advfirewall", "show", "allprofiles", "state"}}));
    for (const char* p : {"domain", "private", "public"})
        EXPECT_TRUE(label(p)->text().endsWith(": ON")) << p;
}

TEST_F(FirewallTabTest, FailedSwitchWarnsAboutRights) {
    make_tab(STATE_MIXED);
    netsh.out("La operación solicitada requiere elevación.\r\n");
    netsh.code(1);
    run("fw_off_btn");
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].title, "Confirmar");
    EXPECT_EQ(shown[0].text, "¿Desactivar el Firewall en todos los perfiles?");
    EXPECT_TRUE(shown[0].defaults_to_no);
    EXPECT_EQ(shown[1].icon, QMessageBox::Warning);
    EXPECT_EQ(shown[1].title, "Firewall");
    EXPECT_EQ(shown[1].text,
              "Error: La operación solicitada requiere elevación.\r\n\n(¿Administrador?)");
    const auto runs = netsh.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].back(), "off");
    EXPECT_EQ(runs[1], (Argv{"advfirewall", "show", "allprofiles", "state"}));
}

TEST_F(FirewallTabTest, PortActionsShowTheResult) {
    make_tab("");
    child<QSpinBox>("port_spin")->setValue(443);
    child<QComboBox>("proto_combo")->setCurrentText("Any");
    child<QComboBox>("dir_combo")->setCurrentText("out");
    netsh.out("Ok.\r\n");
    run("block_port_btn");
    netsh.out("  Ports need TCP or UDP.\r\n");
    netsh.code(1);
    run("allow_port_btn");
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0].text, "¿Bloquear el puerto 443/Any (out)?");
    EXPECT_TRUE(shown[0].defaults_to_no);
    EXPECT_EQ(shown[1].icon, QMessageBox::Information);
    EXPECT_EQ(shown[1].title, "Firewall");
    EXPECT_EQ(shown[1].text, "Puerto 443/Any bloqueado (out).");
    EXPECT_EQ(shown[2].icon, QMessageBox::Information);
    EXPECT_EQ(shown[2].text, "Ports need TCP or UDP.");
    const auto runs = netsh.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0],
              (Argv{"advfirewall", "firewall", "add", "rule", "name=Quorvel_Block_Any_443_out",
                    "dir=out", "action=block", "protocol=Any", "localport=443", "enable=yes"}));
    EXPECT_EQ(runs[1][4], "name=Quorvel_Allow_Any_443_out");
}

TEST_F(FirewallTabTest, AddressActions) {
    make_tab("");
    auto* edit = child<QLineEdit>("ip_edit");
    for (const char* blank : {"", "   "}) {
        edit->setText(blank);
        click("block_ip_btn");
        click("unblock_ip_btn");
    }
    EXPECT_TRUE(boxes.take().isEmpty());
    EXPECT_TRUE(netsh.runs().empty());

    netsh.out("Ok.\r\n");
    edit->setText(" 10.1.2.3 ");
    child<QComboBox>("ip_dir_combo")->setCurrentText("out");
    run("block_ip_btn");
    run("unblock_ip_btn");
    edit->setText("999.1.1.1");
    run("block_ip_btn");
    auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown[0].title, "Confirmar");
    EXPECT_EQ(shown[0].text, "¿Bloquear la IP 10.1.2.3 (out)?");
    EXPECT_TRUE(shown[0].defaults_to_no);
    shown.removeFirst();
    EXPECT_EQ(shown[0].text, "IP 10.1.2.3 bloqueada (out).");
    EXPECT_EQ(shown[1].text, "Ok.");
    EXPECT_EQ(shown[2].text, "IP 999.1.1.1 no válida.");
    for (const auto& b : shown) EXPECT_EQ(b.title, "Firewall");
    const auto runs = netsh.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0][8], "remoteip=10.1.2.3");
    EXPECT_EQ(runs[1], (Argv{"advfirewall", "firewall", "delete", "rule",
                             "name=Quorvel_Block_IP_10_1_2_3_out", "dir=out"}));
}

const char* const RULES_IN =
    "Rule Name:       Web in\r\n-----------\r\nEnabled:         Yes\r\nDirection:       In\r\n"
    "Protocol:        TCP\r\nLocalPort:       8080\r\nRemoteIP:        Any\r\n"
    "Action:          Allow\r\n\r\n"
    "Rule Name:       Quorvel_Block_IP_10_1_2_3_in\r\nEnabled:         Yes\r\n"
    "Protocol:        Any\r\nRemoteIP:        10.1.2.3/32\r\nAction:          block\r\n\r\n"
    "Rule Name:\r\nAction:          Allow\r\n\r\n"
    "Nombre de regla: Regla española\r\nHabilitada:      Sí\r\nProtocolo:       UDP\r\n"
    "Puerto local:    53\r\nIP remota:       10.4.4.4\r\nAcción:          Permitir\r\n\r\n"
    "Nombre de regla: Bloqueo\r\nAcción:          Bloquear\r\n\r\n"
    "Rule Name:       Odd\r\nAction:          Bypass\r\n\r\nOk.\r\n";

TEST_F(FirewallTabTest, ListingFillsItsOwnTableWithColours) {
    make_tab("");
    netsh.out_for("in", RULES_IN);
    netsh.out_for("out", "Rule Name: Out one\r\nAction: Block\r\n");
    auto* pages = child<QTabWidget>("tabs_widget");
    auto* in = child<QTableWidget>("rules_in_table");
    auto* out = child<QTableWidget>("rules_out_table");
    pages->setCurrentIndex(1);
    click("load_in_btn");
    EXPECT_EQ(column(in, 0), QStringList({"Cargando..."}));
    QTRY_COMPARE_WITH_TIMEOUT(in->rowCount(), 5, 15000);
    wait_idle();
    EXPECT_EQ(status(), "Reglas IN: 5 reglas.");
    EXPECT_EQ(pages->currentIndex(), 1);
    EXPECT_EQ(column(in, 0), QStringList({"Web in", "Quorvel_Block_IP_10_1_2_3_in",
                                          "Regla española", "Bloqueo", "Odd"}));
    const QStringList web = {"Web in", "TCP", "8080", "Any", "Allow", "Yes"};
    const QStringList spanish = {"Regla española", "UDP", "53", "10.4.4.4", "Permitir", "Sí"};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(in->item(0, c)->text(), web[c]);
        EXPECT_EQ(in->item(2, c)->text(), spanish[c]);
        if (c != 4) {
            EXPECT_FALSE(in->item(0, c)->data(Qt::ForegroundRole).isValid()) << c;
        }
    }
    EXPECT_EQ(in->item(1, 3)->text(), "10.1.2.3/32");
    const QStringList colours = {"#27ae60", "#e74c3c", "#27ae60", "#e74c3c", "#aaaaaa"};
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(in->item(r, 4)->foreground().color().name(), colours[r]) << r;

    pages->setCurrentIndex(0);
    click("load_out_btn");
    QTRY_COMPARE_WITH_TIMEOUT(column(out, 0), QStringList({"Out one"}), 15000);
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(in->rowCount(), 5);
    const auto runs = netsh.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0],
              (Argv{"advfirewall", "firewall", "show", "rule", "name=all", "dir=in", "verbose"}));
    EXPECT_EQ(runs[1][5], "dir=out");
    EXPECT_TRUE(boxes.take().isEmpty());
}

// While one netsh run is under way nothing starts a second one.
TEST_F(FirewallTabTest, OneNetshRunAtATime) {
    make_tab("");
    auto* in = child<QTableWidget>("rules_in_table");
    netsh.out("Rule Name: Slow\r\n");
    netsh.sleep("2");
    click("load_in_btn");
    QTRY_VERIFY_WITH_TIMEOUT(netsh.sleep_taken(), 15000);
    netsh.out("Rule Name: Fast\r\n");
    for (const char* name : {"load_in_btn", "load_out_btn", "load_blocked_btn", "fw_on_btn",
                             "fw_off_btn", "block_port_btn", "block_ip_btn", "delete_rule_btn"}) {
        EXPECT_FALSE(child<QPushButton>(name)->isEnabled()) << name;
        click(name);
    }
    EXPECT_TRUE(child<QPushButton>("stop_btn")->isEnabled());
    EXPECT_TRUE(child<QProgressBar>("busy_bar")->isVisibleTo(tab.get()));
    EXPECT_EQ(status(), "Cargando reglas IN…");
    wait_idle();
    EXPECT_EQ(column(in, 0), QStringList({"Slow"}));
    EXPECT_FALSE(child<QProgressBar>("busy_bar")->isVisibleTo(tab.get()));
    EXPECT_EQ(netsh.runs().size(), 1u);
    EXPECT_TRUE(boxes.take().isEmpty());
}

TEST_F(FirewallTabTest, BlockedAddressesInOrder) {
    make_tab("");
    netsh.out_for("in",
                  "Rule Name: Quorvel_Block_IP_10_1_2_3_in\r\nDirection: In\r\n"
                  "RemoteIP: 10.1.2.3/32\r\n");
    netsh.out_for("out",
                  "Rule Name: Quorvel_Block_IP_10_1_2_3_out\r\nDirection: Out\r\n"
                  "RemoteIP: 10.1.2.3/32\r\n");
    auto* table = child<QTableWidget>("blocked_ips_table");
    run("load_blocked_btn");
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(status(), "IPs bloqueadas: 2.");
    EXPECT_EQ(column(table, 0), QStringList({"10.1.2.3/32", "10.1.2.3/32"}));
    EXPECT_EQ(column(table, 1),
              QStringList({"Quorvel_Block_IP_10_1_2_3_in", "Quorvel_Block_IP_10_1_2_3_out"}));
    EXPECT_EQ(column(table, 2), QStringList({"In", "Out"}));
}

TEST_F(FirewallTabTest, DeletionAsksAndActsOnlyOnYes) {
    make_tab("");
    netsh.out_for("in", "Rule Name: Regla \"con\" blancos\r\n\r\nRule Name: Otra\r\n");
    auto* pages = child<QTabWidget>("tabs_widget");
    auto* in = child<QTableWidget>("rules_in_table");
    run("load_in_btn");
    ASSERT_EQ(in->rowCount(), 2);
    netsh.clear_runs();
    netsh.drop_listings();

    click("delete_rule_btn");  // nothing selected
    in->selectRow(0);
    pages->setCurrentIndex(2);
    click("delete_rule_btn");  // blocked-address page
    EXPECT_TRUE(boxes.take().isEmpty());

    pages->setCurrentIndex(0);
    boxes.answer_with(QMessageBox::No);
    click("delete_rule_btn");
    auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].icon, QMessageBox::Question);
    EXPECT_EQ(shown[0].title, "Confirmar");
    EXPECT_EQ(shown[0].text, "¿Eliminar la regla:\nRegla \"con\" blancos?");
    EXPECT_TRUE(shown[0].defaults_to_no);
    EXPECT_TRUE(netsh.runs().empty());

    boxes.answer_with(QMessageBox::Yes);
    netsh.out("\r\nNo rules match the specified criteria.\r\n");
    netsh.code(1);
    run("delete_rule_btn");
    shown = boxes.take();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1].icon, QMessageBox::Information);
    EXPECT_EQ(shown[1].title, "Firewall");
    EXPECT_EQ(shown[1].text, "No rules match the specified criteria.");
    EXPECT_EQ(netsh.runs(), (std::vector<Argv>{{"advfirewall", "firewall", "delete", "rule",
                                                "name=Regla \"con\" blancos", "dir=in"}}));
    EXPECT_EQ(in->rowCount(), 2);  // kept until the next load
}

// Several rules may share a name; deleting one must not take the others.
TEST_F(FirewallTabTest, DeletionNamesOnlyTheSelectedRule) {
    make_tab("");
    const std::string twins =
        "Rule Name: Web\r\nProtocol: TCP\r\nLocalPort: 8080\r\nRemotePort: Any\r\n\r\n"
        "Rule Name: Web\r\nProtocol: UDP\r\nLocalPort: 53\r\nRemotePort: 1000-2000\r\n\r\n"
        "Rule Name: Web\r\nProtocol: Any\r\n";
    netsh.out_for("in", twins);
    netsh.out_for("out", twins);
    auto* pages = child<QTabWidget>("tabs_widget");
    auto* in = child<QTableWidget>("rules_in_table");
    auto* out = child<QTableWidget>("rules_out_table");
    run("load_in_btn");
    ASSERT_EQ(in->rowCount(), 3);
    run("load_out_btn");
    ASSERT_EQ(out->rowCount(), 3);
    netsh.clear_runs();
    netsh.drop_listings();
    netsh.out("Ok.\r\n");
    boxes.answer_with(QMessageBox::Yes);
    const Argv base = {"advfirewall", "firewall", "delete", "rule", "name=Web"};
    auto with = [&](std::initializer_list<std::string> extra) {
        Argv a = base;
        a.insert(a.end(), extra);
        return a;
    };
    struct Case {
        int page;
        QTableWidget* table;
        int row;
        Argv argv;
    };
    const Case cases[] = {
        {0, in, 0, with({"dir=in", "protocol=TCP", "localport=8080"})},
        {1, out, 1, with({"dir=out", "protocol=UDP", "localport=53", "remoteport=1000-2000"})},
        {1, out, 2, with({"dir=out"})},
    };
    for (const auto& c : cases) {
        pages->setCurrentIndex(c.page);
        c.table->selectRow(c.row);
        netsh.clear_runs();
        run("delete_rule_btn");
        const auto shown = boxes.take();
        ASSERT_EQ(shown.size(), 2);
        EXPECT_EQ(shown[0].text, "¿Eliminar la regla:\nWeb?");
        EXPECT_EQ(shown[1].text, "Ok.");
        EXPECT_EQ(netsh.runs(), std::vector<Argv>{c.argv});
    }
}

TEST_F(FirewallTabTest, ClosingWhileAListingRunsIsSafe) {
    make_tab("");
    netsh.out("Rule Name: Late\r\n");
    netsh.sleep("1");
    click("load_in_btn");
    QTRY_VERIFY_WITH_TIMEOUT(netsh.sleep_taken(), 15000);
    tab.reset();
    // The netsh run is killed; nothing is left running, and nothing arrives.
    QTRY_COMPARE_WITH_TIMEOUT(ui::Launcher::instance().running_count(), 0, 1500);
    QTest::qWait(1200);
    EXPECT_TRUE(boxes.take().isEmpty());
}

TEST(FirewallTabNoNetsh, SaysSoOnceAndOffersNothingThatCannotWork) {
    qvtest::qt_app();
    qvtest::TempDir empty;
    qvtest::ScopedEnv path("PATH", empty.path().string());
    BoxAnswerer boxes;
    ui::FirewallTab tab;
    tab.show();
    const QString notice = "El Firewall de Windows no está disponible en este sistema.";
    QStringList notices;
    for (auto* l : tab.findChildren<QLabel*>())
        if (l->isVisible() && l->text().contains(notice)) notices << l->objectName();
    EXPECT_EQ(notices, QStringList({"unavailable_label"}));
    for (const char* p : {"domain", "private", "public"}) {
        auto* l = tab.findChild<QLabel*>(QString("state_%1_label").arg(p));
        ASSERT_NE(l, nullptr);
        EXPECT_FALSE(l->text().endsWith("...")) << p;
        EXPECT_TRUE(l->text().endsWith(": no disponible")) << p;
    }
    for (const char* name :
         {"fw_on_btn", "fw_off_btn", "block_port_btn", "allow_port_btn", "block_ip_btn",
          "unblock_ip_btn", "load_in_btn", "load_out_btn", "load_blocked_btn", "delete_rule_btn"}) {
        auto* b = tab.findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_FALSE(b->isEnabled()) << name;
    }
    // Clicks reach nothing, and no box blames rights.
    tab.findChild<QPushButton*>("fw_on_btn")->click();
    tab.findChild<QPushButton*>("load_in_btn")->click();
    QTest::qWait(200);
    EXPECT_TRUE(boxes.take().isEmpty());
    EXPECT_EQ(tab.findChild<QTableWidget*>("rules_in_table")->rowCount(), 0);
}

// netsh may also vanish after the tab was built: the failure names the cause.
TEST_F(FirewallTabTest, NetshGoneLaterIsNamedNotBlamedOnRights) {
    qvtest::TempDir empty;
    make_tab(STATE_MIXED);
    {
        qvtest::ScopedEnv path("PATH", empty.path().string());
        run("fw_off_btn");
        const auto shown = boxes.take();
        ASSERT_EQ(shown.size(), 2);
        EXPECT_EQ(shown[1].icon, QMessageBox::Warning);
        EXPECT_EQ(shown[1].text,
                  "Error: El Firewall de Windows no está disponible en este sistema.");
        EXPECT_FALSE(child<QPushButton>("fw_on_btn")->isEnabled());
        EXPECT_TRUE(label("domain")->text().endsWith(": no disponible"));
    }
    make_tab(STATE_MIXED);
    auto* in = child<QTableWidget>("rules_in_table");
    qvtest::ScopedEnv path("PATH", empty.path().string());
    click("load_in_btn");
    QTRY_COMPARE_WITH_TIMEOUT(column(in, 0),
                              QStringList({"El Firewall de Windows no está disponible en este "
                                           "sistema."}),
                              15000);
    EXPECT_EQ(status(), "Error: El Firewall de Windows no está disponible en este sistema.");
    // Found missing: nothing that needs netsh is offered any more.
    EXPECT_FALSE(child<QPushButton>("fw_off_btn")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("load_in_btn")->isEnabled());
    EXPECT_TRUE(label("domain")->text().endsWith(": no disponible"));
    EXPECT_TRUE(boxes.take().isEmpty());
}

// With a slow netsh (every run takes 2 s) the window keeps answering: the
// profile read, a rule listing and the blocked addresses (two listings).
TEST_F(FirewallTabTest, SlowNetshNeverHoldsTheWindow) {
    netsh.out(STATE_MIXED);
    netsh.delay("2");
    qint64 longest =
        qvtest::longest_turn_during([&] { tab = std::make_unique<ui::FirewallTab>(); },
                                    [&] { return label("domain")->text() == "Domain: ON"; }, 15000);
    EXPECT_EQ(label("domain")->text(), "Domain: ON");
    EXPECT_LT(longest, qvtest::kHeldTurnMs);
    std::printf("[ turn ] profile read: longest turn %lld ms\n", static_cast<long long>(longest));
    wait_idle();

    netsh.out("Rule Name: Slow one\r\n");
    longest = qvtest::longest_turn_during(
        [&] { click("load_in_btn"); },
        [&] { return child<QPushButton>("load_in_btn")->isEnabled(); }, 15000);
    EXPECT_EQ(column(child<QTableWidget>("rules_in_table"), 0), QStringList({"Slow one"}));
    EXPECT_LT(longest, qvtest::kHeldTurnMs);
    std::printf("[ turn ] rule listing: longest turn %lld ms\n", static_cast<long long>(longest));

    netsh.out("Rule Name: Quorvel_Block_IP_10_9_9_9_in\r\nRemoteIP: 10.9.9.9/32\r\n");
    longest = qvtest::longest_turn_during(
        [&] { click("load_blocked_btn"); },
        [&] { return child<QPushButton>("load_in_btn")->isEnabled(); }, 15000);
    EXPECT_EQ(child<QTableWidget>("blocked_ips_table")->rowCount(), 2);
    EXPECT_LT(longest, qvtest::kHeldTurnMs);
    std::printf("[ turn ] blocked addresses: longest turn %lld ms\n",
                static_cast<long long>(longest));
}

// "Detener" kills the netsh run under way and says how the listing ended.
TEST_F(FirewallTabTest, StopEndsAListingAtOnce) {
    make_tab("");
    netsh.out("Rule Name: Never shown\r\n");
    netsh.delay("10");
    struct Case {
        const char* button;
        const char* table;
        QString status;
    };
    const Case cases[] = {
        {"load_in_btn", "rules_in_table", "Carga de reglas IN detenida por el usuario (0 reglas)."},
        {"load_out_btn", "rules_out_table",
         "Carga de reglas OUT detenida por el usuario (0 reglas)."},
        {"load_blocked_btn", "blocked_ips_table",
         "Carga de IPs bloqueadas detenida por el usuario (0 IPs)."},
    };
    for (const auto& c : cases) {
        netsh.clear_runs();
        click(c.button);
        QTRY_VERIFY_WITH_TIMEOUT(!netsh.runs().empty(), 15000);
        QElapsedTimer stopped;
        stopped.start();
        click("stop_btn");
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("load_in_btn")->isEnabled(), 1500);
        std::printf("[ stop ] %s: stopped in %lld ms\n", c.button,
                    static_cast<long long>(stopped.elapsed()));
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(child<QTableWidget>(c.table)->rowCount(), 0);
        EXPECT_EQ(netsh.runs().size(), 1u) << c.button;
    }
    QTRY_COMPARE_WITH_TIMEOUT(ui::Launcher::instance().running_count(), 0, 1500);
}

// Ports and addresses sort by value; "Copiar" and the CSV export give the table back.
TEST_F(FirewallTabTest, RulesSortByValueCopyAndExport) {
    make_tab("");
    netsh.out_for("in",
                  "Rule Name: Nueve\r\nProtocol: TCP\r\nLocalPort: 9\r\nRemoteIP: "
                  "10.0.0.9\r\nAction: Allow\r\n\r\n"
                  "Rule Name: Diez, \"la\"\r\nProtocol: TCP\r\nLocalPort: 10\r\nRemoteIP: "
                  "10.0.0.10\r\nAction: Block\r\n\r\n"
                  "Rule Name: Cien\r\nProtocol: UDP\r\nLocalPort: 100\r\nRemoteIP: "
                  "9.0.0.1\r\nAction: Allow\r\n");
    auto* in = child<QTableWidget>("rules_in_table");
    run("load_in_btn");
    ASSERT_EQ(in->rowCount(), 3);
    EXPECT_EQ(column(in, 0), QStringList({"Nueve", "Diez, \"la\"", "Cien"}));
    in->sortByColumn(2, Qt::AscendingOrder);
    EXPECT_EQ(column(in, 2), QStringList({"9", "10", "100"}));
    in->sortByColumn(3, Qt::AscendingOrder);
    EXPECT_EQ(column(in, 3), QStringList({"9.0.0.1", "10.0.0.9", "10.0.0.10"}));
    // Sorting keeps what deletion needs with its row.
    EXPECT_EQ(in->item(0, 0)->data(Qt::UserRole).toStringList(), QStringList({"UDP", "100", ""}));

    in->clearSelection();
    in->selectRow(1);
    auto* copy = in->findChild<QAction*>("table_copy");
    ASSERT_NE(copy, nullptr);
    copy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Nueve\tTCP\t9\t10.0.0.9\tAllow\t\n");

    ASSERT_NE(in->findChild<QAction*>("table_export_csv"), nullptr);
    qvtest::TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "reglas.csv").string());
    EXPECT_EQ(ui::write_csv(path, *in), "");
    EXPECT_EQ(qvtest::read_file(dir.path() / "reglas.csv"),
              "\xEF\xBB\xBF"
              "Nombre,Protocolo,Puerto Local,IP Remota,Acción,Habilitada\r\n"
              "Cien,UDP,100,9.0.0.1,Allow,\r\n"
              "Nueve,TCP,9,10.0.0.9,Allow,\r\n"
              "\"Diez, \"\"la\"\"\",TCP,10,10.0.0.10,Block,\r\n");
    for (const char* name : {"rules_out_table", "blocked_ips_table"}) {
        EXPECT_NE(child<QTableWidget>(name)->findChild<QAction*>("table_copy"), nullptr) << name;
    }
}

// Enter in the address field blocks (after asking); in the port field too.
TEST_F(FirewallTabTest, EnterRunsTheFieldsAction) {
    make_tab("");
    netsh.out("Ok.\r\n");
    boxes.answer_with(QMessageBox::No);
    child<QLineEdit>("ip_edit")->setText("10.1.2.3");
    QTest::keyClick(child<QLineEdit>("ip_edit"), Qt::Key_Return);
    QTest::keyClick(child<QSpinBox>("port_spin"), Qt::Key_Enter);
    const auto shown = boxes.take();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].text, "¿Bloquear la IP 10.1.2.3 (in)?");
    EXPECT_EQ(shown[1].text, "¿Bloquear el puerto 8080/TCP (in)?");
    EXPECT_TRUE(netsh.runs().empty());
}

}  // namespace
