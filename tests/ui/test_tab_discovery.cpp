// The Discovery tab offscreen. Sweeps run against a fake `ping` that never
// answers, full scans against loopback: nothing leaves the machine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "core/firewall.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "support/test_support.h"
#include "support/turn_probe.h"
#include "ui/tab_discovery.h"
#include "ui/table_kit.h"
#include "ui/worker.h"

namespace {

namespace sc = core::scanner;
using ui::DiscoveryTab;

// Closes every message box that opens while it lives, noting the last one;
// a question is answered "Sí".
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
                if (auto* yes = box->button(QMessageBox::Yes))
                    yes->click();
                else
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
        sc::ECHO_SOCKET_AVAILABLE = false;  // stand-in pings only: nothing leaves the machine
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
        wait_for_jobs();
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
    // Waits until every job started has ended and its thread is gone.
    void wait_for_jobs() {
        QTRY_VERIFY_WITH_TIMEOUT(ui::Launcher::instance().running_count() == 0, 20000);
        // Each job's end was posted before its thread finished: deliver them.
        QCoreApplication::sendPostedEvents();
    }

    bool saved_packet_ = false;
#ifndef _WIN32
    std::unique_ptr<qvtest::FakeProgram> ping_, ip_;
#endif
    std::unique_ptr<DiscoveryTab> tab_;
};

TEST_F(DiscoveryTabTest, BuiltIdleWithGatewayAndInterfaceNetwork) {
    // The gateway comes from a child process, off the window's thread.
    QTRY_COMPARE(w<QLabel>("gw_label")->text(), QString("🌐 Gateway: 10.55.9.1"));
    EXPECT_TRUE(w<QPushButton>("scan_btn")->isEnabled());
    EXPECT_FALSE(w<QPushButton>("stop_btn")->isEnabled());
    EXPECT_TRUE(w<QProgressBar>("progress_bar")->isHidden());
    EXPECT_EQ(status(), "Listo.");
    auto* table = w<QTableWidget>("table");
    ASSERT_EQ(table->columnCount(), 9);
    EXPECT_EQ(table->horizontalHeaderItem(6)->text(), "Latencia (ms)");
    EXPECT_EQ(table->horizontalHeaderItem(7)->text(), "Puerto switch");
    EXPECT_EQ(table->horizontalHeaderItem(8)->text(), "Cambio");
    // One meaning: the echo's round trip, and why a cell may be empty.
    const QString tip = table->horizontalHeaderItem(6)->toolTip();
    EXPECT_TRUE(tip.contains("ida y vuelta de un eco ICMP")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("Vacío cuando")) << tip.toStdString();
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
    QTRY_COMPARE(other.findChild<QLabel*>("gw_label")->text(), QString("🌐 Gateway: N/A"));
#endif
}

TEST_F(DiscoveryTabTest, EmptyNetworkWarnsAndHugeNetworkIsRefused) {
    BoxWatcher boxes;
    w<QLineEdit>("network_edit")->setText("   ");
    tab_->start_scan();
    EXPECT_EQ(boxes.seen, 1);
    EXPECT_EQ(boxes.title, "Quorvel");
    EXPECT_EQ(boxes.text, "Introduce una red CIDR.");
    EXPECT_FALSE(tab_->sweep_job);

    w<QLineEdit>("network_edit")->setText("10.0.0.0/8");
    tab_->start_scan();
    EXPECT_TRUE(status().contains("demasiado grande")) << status().toStdString();
    EXPECT_TRUE(w<QPushButton>("scan_btn")->isEnabled());
    EXPECT_FALSE(tab_->sweep_job);
    EXPECT_EQ(boxes.seen, 1);

    // Malformed text is refused by name; no sweep starts.
    for (const char* text : {"10.77.0.300/24", "abc", "10.0.0.0/33"}) {
        w<QLineEdit>("network_edit")->setText(text);
        tab_->start_scan();
        EXPECT_TRUE(status().startsWith(QString("Red no válida: «%1»").arg(text)))
            << status().toStdString();
        EXPECT_TRUE(w<QPushButton>("scan_btn")->isEnabled());
        EXPECT_FALSE(tab_->sweep_job);
    }
    EXPECT_EQ(boxes.seen, 1);
}

TEST_F(DiscoveryTabTest, ScanningShowsProgressAndStopsWithinASecond) {
    sc::PACKET_DRIVER_AVAILABLE = false;
    tab_->_add_host_row(host("10.55.0.1", {}, "Host"));
    // 254 pings of half a second on 50 workers: the sweep runs for seconds.
    w<QLineEdit>("network_edit")->setText(" 10.55.0.0/24 ");
    const qint64 longest = qvtest::longest_turn_during(
        [&] { QTest::keyClick(w<QLineEdit>("network_edit"), Qt::Key_Return); },  // Enter runs it
        [&] { return w<QProgressBar>("progress_bar")->value() >= 50; }, 10000);
    EXPECT_LT(longest, qvtest::kHeldTurnMs);
    std::printf("[ measure ] longest turn during a ping sweep: %lld ms\n", (long long)longest);
    EXPECT_EQ(w<QTableWidget>("table")->rowCount(), 0);
    EXPECT_TRUE(tab_->hosts.empty());
    EXPECT_FALSE(w<QPushButton>("scan_btn")->isEnabled());
    EXPECT_TRUE(w<QPushButton>("stop_btn")->isEnabled());
    EXPECT_FALSE(w<QProgressBar>("progress_bar")->isHidden());
    EXPECT_EQ(status(), "Escaneando 10.55.0.0/24 ...");
    auto* bar = w<QProgressBar>("progress_bar");
    EXPECT_EQ(bar->maximum(), 254);
    // Addresses probed, not hosts found (none answers here).
    EXPECT_EQ(bar->text(), QString("probados %1 / 254").arg(bar->value()));

    QElapsedTimer stopping;
    stopping.start();
    QTest::mouseClick(w<QPushButton>("stop_btn"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(ui::Launcher::instance().running_count() == 0, 1500);
    std::printf("[ measure ] ping sweep stopped in %lld ms\n", (long long)stopping.elapsed());
    // The job's end was posted before its thread finished: deliver it.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(status(), "Ping scan detenido — 0 hosts encontrados.");
    EXPECT_TRUE(w<QPushButton>("scan_btn")->isEnabled());
    EXPECT_FALSE(w<QPushButton>("stop_btn")->isEnabled());
    EXPECT_TRUE(w<QProgressBar>("progress_bar")->isHidden());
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
        QPointer<ui::Job> stale = tab_->sweep_job;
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
        wait_for_jobs();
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
    wait_for_jobs();
}

TEST_F(DiscoveryTabTest, VendorShowsItsLongNameAlsoInTheTooltip) {
    sc::HostInfo h = host("10.55.0.7", {22}, "Linux/Unix");
    h.vendor = "Raspberry Pi Trading Ltd";
    tab_->_add_host_row(h);
    tab_->_add_host_row(host("10.55.0.8", {}, "Host"));
    auto* table = w<QTableWidget>("table");
    EXPECT_EQ(table->item(0, 3)->text(), "Raspberry Pi Trading Ltd");
    EXPECT_EQ(table->item(0, 3)->toolTip(), "Raspberry Pi Trading Ltd");
    EXPECT_EQ(table->item(1, 3)->toolTip(), "");
}

TEST_F(DiscoveryTabTest, RowsSortByMeaningAndTakeTheirTypeColour) {
    tab_->_add_host_row(host("192.168.1.9", {22, 23}, "Switch/Router", 45.2));
    tab_->_add_host_row(host("192.168.1.10", {23}, "Network Device (Telnet)", 100.5));
    tab_->_add_host_row(host("192.168.1.11", {8080, 22}, "Linux/Unix"));  // from an ARP sweep
    auto* table = w<QTableWidget>("table");
    ASSERT_EQ(table->rowCount(), 3);
    // No row-number column: the same table style as Conexiones.
    EXPECT_TRUE(table->verticalHeader()->isHidden());
    // By address value, ascending, without asking.
    EXPECT_EQ(table->item(0, 0)->text(), "192.168.1.9");
    EXPECT_EQ(table->item(1, 0)->text(), "192.168.1.10");
    EXPECT_EQ(table->item(2, 0)->text(), "192.168.1.11");
    EXPECT_EQ(table->item(1, 5)->text(), "23");
    EXPECT_EQ(table->item(2, 5)->text(), "8080, 22");
    EXPECT_EQ(table->item(2, 6)->text(), "");  // no latency from ARP
    EXPECT_EQ(table->item(1, 4)->foreground().color(), QColor("#95A5A6"));
    EXPECT_EQ(table->item(0, 4)->foreground().color(), QColor("#E74C3C"));
    table->sortItems(6, Qt::AscendingOrder);
    EXPECT_EQ(table->item(0, 6)->text(), "45.2");  // as numbers
    EXPECT_EQ(table->item(1, 6)->text(), "100.5");
    EXPECT_EQ(table->item(2, 6)->text(), "");  // empty last
    // A row added later joins the current order.
    tab_->_add_host_row(host("192.168.1.12", {}, "Host", 250.0));
    EXPECT_EQ(table->item(1, 6)->text(), "100.5");
    EXPECT_EQ(table->item(2, 6)->text(), "250.0");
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
    EXPECT_FALSE(tab_->port_job);

    tab_->_add_host_row(host("127.0.0.1", {}, "Host"));
    select_row_of("127.0.0.1");
    sc::PACKET_DRIVER_AVAILABLE = false;
    w<QLineEdit>("network_edit")->setText("10.55.0.9");
    tab_->start_scan();  // empties the table; the selection's address stays
    tab_->_full_port_scan();
    ASSERT_FALSE(port_lines().isEmpty());
    EXPECT_EQ(port_lines().first(), "Escaneando 1-1024...");
    wait_for_jobs();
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
    int choose = -1;
    QTimer menu_timer;
    QObject::connect(&menu_timer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        ++menus;
        texts.clear();
        for (auto* a : menu->actions())
            if (!a->isSeparator()) texts << a->text();
        // As a click does: the menu goes, then the action fires.
        QAction* chosen = menu->actions().value(choose);
        menu->close();
        if (chosen) chosen->trigger();
    });
    menu_timer.start(10);
    const auto open_menu = [&] {
        emit table->customContextMenuRequested(table->visualItemRect(table->item(0, 0)).center());
    };

    open_menu();  // nothing selected: only the table's own entries
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(texts, (QStringList{"Copiar", "Exportar CSV…"}));

#ifndef _WIN32
    qvtest::FakeProgram netsh("netsh", "echo 'Ok.'\n");
#endif
    select_row_of("127.0.0.1");
    {
        BoxWatcher boxes;
        choose = 0;
        open_menu();
        EXPECT_EQ(menus, 2);
        EXPECT_EQ(texts, (QStringList{"🚫 Bloquear IP 127.0.0.1 (Firewall)",
                                      "🔍 Escaneo completo de puertos", "Copiar", "Exportar CSV…"}));
        // The confirmation (answered "Sí"), then netsh's answer off the window's thread.
        QTRY_COMPARE(boxes.seen, 2);
        EXPECT_EQ(boxes.title, "Firewall");
        EXPECT_EQ(boxes.text.toStdString(), core::firewall::block_ip("127.0.0.1").message);
    }
    choose = 1;
    open_menu();
    EXPECT_EQ(menus, 3);
    ASSERT_FALSE(port_lines().isEmpty());
    EXPECT_EQ(port_lines().first(), "Escaneando 1-1024...");
    wait_for_jobs();
}

TEST_F(DiscoveryTabTest, BlockingAsksFirstAndDefaultsToNo) {
#ifndef _WIN32
    qvtest::TempDir tmp;
    const auto ran = tmp / "ran";
    qvtest::FakeProgram netsh("netsh", "touch '" + ran.string() + "'; echo 'Ok.'\n");
#endif
    QString question;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        question = box->text();
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        box->defaultButton()->click();
    });
    answer.start(10);
    tab_->_block_ip("10.55.0.7");
    EXPECT_TRUE(question.contains("10.55.0.7")) << question.toStdString();
    wait_for_jobs();
#ifndef _WIN32
    EXPECT_FALSE(std::filesystem::exists(ran));
#endif
}

TEST_F(DiscoveryTabTest, FullScanKeepsTheWindowResponsiveAndCanBeStopped) {
    tab_->_add_host_row(host("127.0.0.1", {}, "Host"));
    select_row_of("127.0.0.1");
    auto* btn = w<QPushButton>("port_scan_btn");
    const QString idle_text = btn->text();
    const qint64 longest = qvtest::longest_turn_during(
        [&] { QTest::mouseClick(btn, Qt::LeftButton); },
        [&] { return !tab_->port_job && port_lines().last().startsWith("✓"); }, 20000);
    EXPECT_LT(longest, qvtest::kHeldTurnMs);
    std::printf("[ measure ] longest turn during a full scan: %lld ms\n", (long long)longest);
    EXPECT_TRUE(w<QLabel>("port_status_label")->text().startsWith("✓ Escaneo completo terminado"));
    EXPECT_EQ(btn->text(), idle_text);

    // The button turns into "Detener" while the scan runs; pressing it ends
    // the scan stopped (loopback may answer every port first: then completed).
    QTest::mouseClick(btn, Qt::LeftButton);
    EXPECT_EQ(btn->text(), "⏹  Detener");
    QElapsedTimer stopping;
    stopping.start();
    QTest::mouseClick(btn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!tab_->port_job, 1500);
    std::printf("[ measure ] full scan stopped in %lld ms\n", (long long)stopping.elapsed());
    const QString last = port_lines().last();
    EXPECT_TRUE(last.startsWith("⏹ Escaneo completo detenido en el puerto ") ||
                last.startsWith("✓ Escaneo completo terminado"))
        << last.toStdString();
    EXPECT_EQ(btn->text(), idle_text);
}

TEST_F(DiscoveryTabTest, CopyAndCsvExportOfTheHosts) {
    tab_->_add_host_row(host("10.55.0.10", {22}, "Linux/Unix", 1.5));
    tab_->_add_host_row(host("10.55.0.9", {}, "Host"));
    auto* table = w<QTableWidget>("table");
    table->selectRow(0);
    auto* copy = table->findChild<QAction*>("table_copy");
    ASSERT_TRUE(copy);
    copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(),
              "10.55.0.9\th\t00:00:0C:55:01:0A\t\tHost\t\t\t\t\n");

    qvtest::TempDir tmp;
    const QString path = QString::fromStdString((tmp / "hosts.csv").string());
    EXPECT_EQ(ui::write_csv(path, *table), "");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(),
              "\xEF\xBB\xBF"
              "IP,Hostname,MAC,Vendor,Tipo,Puertos Abiertos,Latencia (ms),Puerto switch,Cambio\r\n"
              "10.55.0.9,h,00:00:0C:55:01:0A,,Host,,,,\r\n"
              "10.55.0.10,h,00:00:0C:55:01:0A,,Linux/Unix,22,1.5,,\r\n");
}

TEST_F(DiscoveryTabTest, ClosingWhileASweepRunsLeavesNothingRunning) {
    sc::PACKET_DRIVER_AVAILABLE = false;
    w<QLineEdit>("network_edit")->setText("10.55.0.0/24");
    tab_->start_scan();
    ASSERT_TRUE(tab_->sweep_job);
    QTest::qWait(200);
    QElapsedTimer closing;
    closing.start();
    tab_.reset();
    QTRY_VERIFY_WITH_TIMEOUT(ui::Launcher::instance().running_count() == 0, 1500);
    std::printf("[ measure ] nothing running %lld ms after the close\n",
                (long long)closing.elapsed());
}

}  // namespace
