// The Discovery tab offscreen. Sweeps run against a fake `ping` that never
// answers, full scans against loopback: nothing leaves the machine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "core/firewall.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "support/test_support.h"
#include "ui/tab_discovery.h"

namespace {

namespace sc = core::scanner;
using ui::DiscoveryTab;

// Closes every message box that opens while it lives, noting the last one.
struct BoxWatcher {
    QString title, text;
    int seen = 0;
    QTimer timer;
    BoxWatcher() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                ++seen;
                box->done(0);
            }
        });
        timer.start(10);
    }
};

sc::HostInfo host(const char* ip, std::vector<int> ports, const char* type,
                  std::optional<double> latency = std::nullopt) {
    sc::HostInfo h;
    h.ip = ip;
    h.mac = "00:00:0C:55:01:0A";
    h.hostname = "h";
    h.open_ports = std::move(ports);
    h.device_type = type;
    h.latency_ms = latency;
    return h;
}

class DiscoveryTabTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qvtest::qt_app();
        saved_packet_ = sc::PACKET_DRIVER_AVAILABLE;
#ifdef _WIN32
        GTEST_SKIP() << "the fake ping and ip are shell scripts";
#else
        // Pings never answer, and slowly, so a sweep can be watched and stopped.
        ping_ = std::make_unique<qvtest::FakeProgram>("ping", "sleep 0.5; exit 1\n");
        ip_ = std::make_unique<qvtest::FakeProgram>(
            "ip", "echo 'default via 10.55.9.1 dev lan0 proto static'\n");
#endif
        tab_ = std::make_unique<DiscoveryTab>();
    }
    void TearDown() override {
        tab_.reset();
        sc::PACKET_DRIVER_AVAILABLE = saved_packet_;
    }
    template <typename T>
    T* w(const char* name) {
        return qvtest::child<T>(*tab_, name);
    }
    QString status() {
        return w<QLabel>("status_label")->text();
    }
    QStringList port_lines() {
        QStringList out;
        auto* list = w<QListWidget>("port_list");
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    }
    void select_row_of(const QString& ip) {
        auto* table = w<QTableWidget>("table");
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 0)->text() == ip) table->selectRow(r);
    }
    // Waits until every thread the tab started has ended and been freed.
    void wait_for_threads() {
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(tab_->threads.begin(), tab_->threads.end(), [](auto& t) { return !t; }) &&
                !tab_->ps_thread,
            20000);
    }

    bool saved_packet_ = false;
#ifndef _WIN32
    std::unique_ptr<qvtest::FakeProgram> ping_, ip_;
#endif
    std::unique_ptr<DiscoveryTab> tab_;
};

TEST_F(DiscoveryTabTest, BuiltIdleWithGatewayAndInterfaceNetwork) {
    EXPECT_EQ(w<QLabel>("gw_label")->text(), "🌐 Gateway: 10.55.9.1");
    EXPECT_TRUE(w<QPushButton>("scan_btn")->isEnabled());
    EXPECT_FALSE(w<QPushButton>("stop_btn")->isEnabled());
    EXPECT_TRUE(w<QProgressBar>("progress_bar")->isHidden());
    EXPECT_EQ(status(), "Listo.");
    auto* table = w<QTableWidget>("table");
    ASSERT_EQ(table->columnCount(), 7);
    EXPECT_EQ(table->horizontalHeaderItem(6)->text(), "Latencia (ms)");
    EXPECT_EQ(w<QComboBox>("iface_combo")->count(), int(tab_->ifaces.size()));
    if (!tab_->ifaces.empty()) {
        // Choosing an interface overwrites whatever the user typed.
        w<QLineEdit>("network_edit")->setText("edited");
        tab_->_on_iface_changed(0);
        const auto& i = tab_->ifaces[0];
        EXPECT_EQ(w<QLineEdit>("network_edit")->text().toStdString(),
                  sc::ip_to_network(i.ip, i.netmask));
    }
    tab_->_on_iface_changed(int(tab_->ifaces.size()));  // out of range: nothing changes

#ifndef _WIN32
    qvtest::FakeProgram no_route("ip", "exit 1\n");
    DiscoveryTab other;
    EXPECT_EQ(other.findChild<QLabel*>("gw_label")->text(), "🌐 Gateway: N/A");
#endif
}

TEST_F(DiscoveryTabTest, EmptyNetworkWarnsAndHugeNetworkIsRefused) {
    BoxWatcher boxes;
    w<QLineEdit>("network_edit")->setText("   ");
    tab_->start_scan();
    EXPECT_EQ(boxes.seen, 1);
    EXPECT_EQ(boxes.title, "Quorvel");
    EXPECT_EQ(boxes.text, "Introduce una red CIDR.");
    EXPECT_TRUE(tab_->threads.isEmpty());

    w<QLineEdit>("network_edit")->setText("10.0.0.0/8");
    tab_->start_scan();
    EXPECT_TRUE(status().contains("demasiado grande")) << status().toStdString();
    EXPECT_TRUE(w<QPushButton>("scan_btn")->isEnabled());
    EXPECT_TRUE(tab_->threads.isEmpty());
    EXPECT_EQ(boxes.seen, 1);

    // Malformed text is refused by name; no sweep starts.
    for (const char* text : {"10.77.0.300/24", "abc", "10.0.0.0/33"}) {
        w<QLineEdit>("network_edit")->setText(text);
        tab_->start_scan();
        EXPECT_TRUE(status().startsWith(QString("Red no válida: «%1»").arg(text)))
            << status().toStdString();
        EXPECT_TRUE(w<QPushButton>("scan_btn")->isEnabled());
        EXPECT_TRUE(tab_->threads.isEmpty());
    }
    EXPECT_EQ(boxes.seen, 1);
}

TEST_F(DiscoveryTabTest, ScanningStopAndLateFinish) {
    sc::PACKET_DRIVER_AVAILABLE = false;
    tab_->_add_host_row(host("10.55.0.1", {}, "Host"));
    w<QLineEdit>("network_edit")->setText(" 10.55.0.9 ");
    tab_->start_scan();
    EXPECT_EQ(w<QTableWidget>("table")->rowCount(), 0);
    EXPECT_TRUE(tab_->hosts.empty());
    EXPECT_FALSE(w<QPushButton>("scan_btn")->isEnabled());
    EXPECT_TRUE(w<QPushButton>("stop_btn")->isEnabled());
    EXPECT_FALSE(w<QProgressBar>("progress_bar")->isHidden());
    QTRY_COMPARE(status(), QString("Escaneando 10.55.0.9 ..."));

    tab_->stop_scan();
    EXPECT_TRUE(w<QPushButton>("scan_btn")->isEnabled());
    EXPECT_FALSE(w<QPushButton>("stop_btn")->isEnabled());
    EXPECT_TRUE(w<QProgressBar>("progress_bar")->isHidden());
    EXPECT_EQ(status(), "Ping scan detenido — 0 hosts encontrados.");

    // The stopped sweep still ends on its own, and says nothing more.
    w<QLabel>("status_label")->setText("x");
    wait_for_threads();
    EXPECT_EQ(status(), "x");
}

TEST_F(DiscoveryTabTest, OnlyTheCurrentSweepReachesTheTab) {
    // The first sweep finds 127.0.0.1 once `first` exists; the second sweep's
    // pings end once `second` exists. Nothing leaves loopback.
    for (const bool stop_between : {true, false}) {
        SCOPED_TRACE(stop_between ? "start, stop, start" : "start, start");
        qvtest::TempDir tmp;
        const auto first = tmp / "first", second = tmp / "second";
        qvtest::FakeProgram ping("ping",
                                 "if [ \"$5\" = 127.0.0.1 ]; then\n"
                                 "  while [ ! -e '" +
                                     first.string() +
                                     "' ]; do sleep 0.05; done; exit 0\n"
                                     "fi\n"
                                     "while [ ! -e '" +
                                     second.string() + "' ]; do sleep 0.05; done; exit 1\n");
        sc::PACKET_DRIVER_AVAILABLE = false;
        w<QLineEdit>("network_edit")->setText("127.0.0.1");
        tab_->start_scan();
        QPointer<QThread> stale = tab_->thread;
        ASSERT_TRUE(stale);
        if (stop_between) tab_->stop_scan();
        w<QLineEdit>("network_edit")->setText("10.55.0.9");
        tab_->start_scan();
        QTRY_COMPARE(status(), QString("Escaneando 10.55.0.9 ..."));

        qvtest::write_file(first, "");
        QTRY_VERIFY_WITH_TIMEOUT(stale.isNull(), 20000);  // found its host and ended
        EXPECT_EQ(w<QTableWidget>("table")->rowCount(), 0);
        EXPECT_TRUE(tab_->hosts.empty());
        EXPECT_FALSE(w<QPushButton>("scan_btn")->isEnabled());
        EXPECT_TRUE(w<QPushButton>("stop_btn")->isEnabled());
        EXPECT_EQ(status(), "Escaneando 10.55.0.9 ...");

        qvtest::write_file(second, "");
        QTRY_COMPARE_WITH_TIMEOUT(status(), QString("Ping scan completado — 0 hosts encontrados."),
                                  20000);
        EXPECT_TRUE(w<QPushButton>("scan_btn")->isEnabled());
        wait_for_threads();
    }
}

TEST_F(DiscoveryTabTest, ArpSweepOffAnyLocalLinkFallsBackAndSaysSo) {
    // Loopback carries no Ethernet link: the ARP step gives way to the ping
    // sweep (fake pings that never answer), and the status says why.
    sc::PACKET_DRIVER_AVAILABLE = true;
    w<QLineEdit>("network_edit")->setText("127.0.0.0/30");
    tab_->start_scan();
    QTRY_VERIFY_WITH_TIMEOUT(w<QPushButton>("scan_btn")->isEnabled(), 10000);
    EXPECT_TRUE(status().startsWith("Ping scan completado — 0 hosts encontrados. "))
        << status().toStdString();
    EXPECT_TRUE(status().contains("se usa el barrido por ping")) << status().toStdString();
    wait_for_threads();
}

TEST_F(DiscoveryTabTest, RowsSortAsTextAndTakeTheirTypeColour) {
    tab_->_add_host_row(host("192.168.1.9", {22, 23}, "Switch/Router", 45.2));
    tab_->_add_host_row(host("192.168.1.10", {23}, "Network Device (Telnet)", 100.5));
    tab_->_add_host_row(host("192.168.1.11", {8080, 22}, "Linux/Unix"));  // from an ARP sweep
    auto* table = w<QTableWidget>("table");
    ASSERT_EQ(table->rowCount(), 3);
    table->sortItems(0, Qt::AscendingOrder);
    EXPECT_EQ(table->item(0, 0)->text(), "192.168.1.10");
    EXPECT_EQ(table->item(2, 0)->text(), "192.168.1.9");
    EXPECT_EQ(table->item(0, 5)->text(), "23");
    EXPECT_EQ(table->item(1, 5)->text(), "8080, 22");
    EXPECT_EQ(table->item(1, 6)->text(), "");  // no latency from ARP
    EXPECT_EQ(table->item(0, 4)->foreground().color(), QColor("#95A5A6"));
    EXPECT_EQ(table->item(2, 4)->foreground().color(), QColor("#E74C3C"));
    table->sortItems(6, Qt::DescendingOrder);
    EXPECT_EQ(table->item(0, 6)->text(), "45.2");
    EXPECT_EQ(table->item(1, 6)->text(), "100.5");  // "100.5" < "45.2" as text
    // A row added later joins the current order.
    tab_->_add_host_row(host("192.168.1.12", {}, "Host", 250.0));
    EXPECT_EQ(table->item(0, 6)->text(), "45.2");
    EXPECT_EQ(table->item(1, 6)->text(), "250.0");
    EXPECT_EQ(tab_->hosts.size(), 4u);
}

TEST_F(DiscoveryTabTest, PortListOfTheSelectedHost) {
    tab_->_add_host_row(host("10.55.0.20", {443, 22}, "Router/AP"));
    tab_->_add_host_row(host("10.55.0.20", {80}, "Web Device"));
    tab_->_add_host_row(host("10.55.0.30", {}, "Host"));
    select_row_of("10.55.0.20");
    EXPECT_EQ(port_lines(), (QStringList{"  443", "  22"}));  // the first record's ports
    EXPECT_EQ(tab_->_selected_ip, QString("10.55.0.20"));
    select_row_of("10.55.0.30");
    EXPECT_TRUE(port_lines().isEmpty());
    EXPECT_EQ(tab_->_selected_ip, QString("10.55.0.30"));
}

TEST_F(DiscoveryTabTest, FullScanNeedsASelectionAndSurvivesANewSweep) {
    tab_->_full_port_scan();
    EXPECT_TRUE(port_lines().isEmpty());
    EXPECT_FALSE(tab_->ps_thread);

    tab_->_add_host_row(host("127.0.0.1", {}, "Host"));
    select_row_of("127.0.0.1");
    sc::PACKET_DRIVER_AVAILABLE = false;
    w<QLineEdit>("network_edit")->setText("10.55.0.9");
    tab_->start_scan();  // empties the table; the selection's address stays
    tab_->_full_port_scan();
    ASSERT_FALSE(port_lines().isEmpty());
    EXPECT_EQ(port_lines().first(), "Escaneando 1-1024...");
    wait_for_threads();
    // The open ports, then the end with their number.
    const QStringList lines = port_lines();
    ASSERT_GE(lines.size(), 2);
    const QRegularExpression line(R"(^  \d+/TCP  \S+$)");
    for (const auto& l : lines.mid(1, lines.size() - 2))
        EXPECT_TRUE(line.match(l).hasMatch()) << l.toStdString();
    EXPECT_EQ(lines.last(),
              QString("✓ Escaneo completo terminado — %1 puertos abiertos.").arg(lines.size() - 2));
}

TEST_F(DiscoveryTabTest, ContextMenuBlocksOrScans) {
    auto* table = w<QTableWidget>("table");
    tab_->_add_host_row(host("127.0.0.1", {}, "Host"));
    int menus = 0;
    QStringList texts;
    int choose = 0;
    QTimer menu_timer;
    QObject::connect(&menu_timer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        ++menus;
        texts.clear();
        for (auto* a : menu->actions()) texts << a->text();
        // As a click does: the menu goes, then the action fires.
        QAction* chosen = menu->actions().value(choose);
        menu->close();
        chosen->trigger();
    });
    menu_timer.start(10);

    tab_->_show_context_menu(QPoint(5, 5));  // nothing selected: no menu
    EXPECT_EQ(menus, 0);

#ifndef _WIN32
    qvtest::FakeProgram netsh("netsh", "echo 'Ok.'\n");
#endif
    select_row_of("127.0.0.1");
    {
        BoxWatcher boxes;
        tab_->_show_context_menu(table->visualItemRect(table->item(0, 0)).center());
        EXPECT_EQ(menus, 1);
        EXPECT_EQ(texts, (QStringList{"🚫 Bloquear IP 127.0.0.1 (Firewall)",
                                      "🔍 Escaneo completo de puertos"}));
        QTRY_COMPARE(boxes.seen, 1);
        EXPECT_EQ(boxes.title, "Firewall");
        EXPECT_EQ(boxes.text.toStdString(), core::firewall::block_ip("127.0.0.1").message);
    }
    choose = 1;
    tab_->_show_context_menu(table->visualItemRect(table->item(0, 0)).center());
    EXPECT_EQ(menus, 2);
    ASSERT_FALSE(port_lines().isEmpty());
    EXPECT_EQ(port_lines().first(), "Escaneando 1-1024...");
    wait_for_threads();
}

TEST_F(DiscoveryTabTest, ClosingWhileASweepRunsNeitherCrashesNorHangs) {
    sc::PACKET_DRIVER_AVAILABLE = false;
    w<QLineEdit>("network_edit")->setText("10.55.0.8/30");
    tab_->start_scan();
    QPointer<QThread> running = tab_->thread;
    ASSERT_TRUE(running);
    tab_.reset();
    QTRY_VERIFY_WITH_TIMEOUT(running.isNull(), 10000);  // ended and freed itself
}

}  // namespace
