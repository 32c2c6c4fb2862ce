// The Capture / Promiscuo tab, offscreen: rows, detail, counters, detector log.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <memory>

#include "core/capture.h"
#include "core/capture/frame_send.h"
#include "core/firewall.h"
#include "core/scanner.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "support/test_support.h"
#include "ui/capture_workers.h"
#include "ui/tab_capture.h"

using core::capture::CaptureRecord;
using core::capture::ErrorNotice;
using core::capture::PacketInfo;

namespace {

using qvtest::child;
using qvtest::wait_until;

PacketInfo packet(int n, int src_port = 1234, int dst_port = 80) {
    PacketInfo p;
    p.time = "12:00:00";
    p.src_mac = "02:00:00:00:00:01";
    p.dst_mac = "02:00:00:00:00:02";
    p.src_ip = "10.77.0.1";
    p.dst_ip = "10.77.0.2";
    p.proto = "TCP";
    p.src_port = src_port;
    p.dst_port = dst_port;
    p.length = n;
    p.info = "Flags=S";
    p.raw = "deadbeef";
    return p;
}

// Runs `fn` while answering the next modal box; returns its text (empty: none shown).
QString modal_text(const std::function<void()>& fn) {
    QString text;
    QTimer::singleShot(200, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->windowTitle() + "|" + box->text();
            box->accept();
        }
    });
    fn();
    QTest::qWait(300);
    return text;
}

class CaptureTabTest : public ::testing::Test {
  protected:
    void SetUp() override { qvtest::qt_app(); }
};

TEST_F(CaptureTabTest, WidgetsAndFirstTexts) {
    ui::CaptureTab tab;
    auto* iface = child<QComboBox>(tab, "iface_combo");
    auto* promisc_iface = child<QComboBox>(tab, "promisc_iface_combo");
    auto count = core::scanner::get_local_interfaces().size();
    EXPECT_EQ(iface->itemText(0), "(todas)");
    EXPECT_EQ(promisc_iface->itemText(0), "(automático)");
    EXPECT_EQ(size_t(iface->count()), count + 1);
    EXPECT_EQ(size_t(promisc_iface->count()), count + 1);
    EXPECT_FALSE(child<QPushButton>(tab, "stop_cap_btn")->isEnabled());
    EXPECT_TRUE(child<QProgressBar>(tab, "promisc_progress")->isHidden());
    auto* table = child<QTableWidget>(tab, "pkt_table");
    ASSERT_EQ(table->columnCount(), 8);
    EXPECT_EQ(table->horizontalHeaderItem(6)->text(), "Longitud");
    const char* labels[][2] = {{"stat_total", "total: 0"},
                               {"stat_TCP", "TCP: 0"},
                               {"stat_UDP", "UDP: 0"},
                               {"stat_ICMP", "ICMP: 0"},
                               {"stat_icmp_errors", "icmp_errors: 0"}};
    for (auto& l : labels) EXPECT_EQ(child<QLabel>(tab, l[0])->text(), l[1]);
    tab._update_stats();  // before any capture the first texts stay
    EXPECT_EQ(child<QLabel>(tab, "stat_icmp_errors")->text(), "icmp_errors: 0");
    EXPECT_TRUE(child<QLabel>(tab, "promisc_explanation")->text().contains("ff:ff:ff:ff:ff:fe"));
}

// The explanation names the destination of the frame the detector builds,
// and no other probe.
TEST_F(CaptureTabTest, ExplanationDescribesTheFrameSent) {
    ui::CaptureTab tab;
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
    const auto frame = core::capture::build_probe_frame(mac, 0x0A4D010A, "10.77.1.20", 1);
    ASSERT_GE(frame.size(), 6u);
    const QString destination = QString("%1:%2:%3:%4:%5:%6")
                                    .arg(frame[0], 2, 16, QChar('0'))
                                    .arg(frame[1], 2, 16, QChar('0'))
                                    .arg(frame[2], 2, 16, QChar('0'))
                                    .arg(frame[3], 2, 16, QChar('0'))
                                    .arg(frame[4], 2, 16, QChar('0'))
                                    .arg(frame[5], 2, 16, QChar('0'));
    const QString text = child<QLabel>(tab, "promisc_explanation")->text();
    EXPECT_EQ(text, ui::promisc_explanation());
    EXPECT_TRUE(text.contains("MAC destino falsa " + destination)) << text.toStdString();
    EXPECT_TRUE(text.contains("ICMP Echo Request"));
    EXPECT_FALSE(text.contains("UDP"));
    EXPECT_FALSE(text.contains("puerto cerrado"));
}

TEST_F(CaptureTabTest, WithoutFacilityTheFilterIsOff) {
    bool saved = core::capture::PACKET_DRIVER_AVAILABLE;
    core::capture::PACKET_DRIVER_AVAILABLE = false;
    ui::CaptureTab tab;
    core::capture::PACKET_DRIVER_AVAILABLE = saved;
    auto* filter = child<QLineEdit>(tab, "filter_edit");
    EXPECT_FALSE(filter->isEnabled());
    EXPECT_EQ(filter->placeholderText(), "BPF no disponible sin Npcap (raw socket activo)");
    auto* status = child<QLabel>(tab, "cap_status");
    EXPECT_EQ(status->text(), "⚠ Npcap no instalado — usando raw socket (Admin requerido).");
    EXPECT_EQ(status->styleSheet(), "color: #E67E22;");
}

TEST_F(CaptureTabTest, RowLimitKeepsTheNewestAtTheBottom) {
    ui::CaptureTab tab;
    auto* table = child<QTableWidget>(tab, "pkt_table");
    auto length_at = [&](int row) {
        return table->item(row, 0)->data(Qt::UserRole).value<PacketInfo>().length;
    };
    std::vector<CaptureRecord> first;
    for (int i = 0; i < 2000; ++i) first.emplace_back(packet(i));
    tab.on_packets(first);
    tab._on_packet(packet(2000));
    EXPECT_EQ(table->rowCount(), 2001);
    tab._on_packet(packet(2001));
    ASSERT_EQ(table->rowCount(), 2001);
    EXPECT_EQ(length_at(0), 1);
    EXPECT_EQ(length_at(2000), 2001);
    EXPECT_EQ(table->item(2000, 6)->text(), "2001");

    // A flood batch bigger than the table: only its newest rows are made.
    std::vector<CaptureRecord> batch;
    for (int i = 0; i < 5000; ++i) batch.emplace_back(packet(10000 + i));
    tab.on_packets(batch);
    ASSERT_EQ(table->rowCount(), 2001);
    EXPECT_EQ(length_at(0), 12999);
    EXPECT_EQ(length_at(2000), 14999);

    // Clearing empties the table only.
    child<QPushButton>(tab, "clear_btn")->click();
    EXPECT_EQ(table->rowCount(), 0);
}

TEST_F(CaptureTabTest, CellsAndDetail) {
    ui::CaptureTab tab;
    auto* table = child<QTableWidget>(tab, "pkt_table");
    auto* detail = child<QTextEdit>(tab, "pkt_detail");
    PacketInfo arp = packet(42, 0, 0);
    arp.proto = "?";
    arp.src_ip = arp.dst_ip = arp.info = "";
    tab.on_packets({packet(60), arp});
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 4)->text(), "1234");
    EXPECT_EQ(table->item(1, 4)->text(), "");
    EXPECT_EQ(table->item(1, 5)->text(), "");
    EXPECT_EQ(table->item(0, 3)->foreground().color(), QColor("#3498DB"));
    EXPECT_EQ(table->item(1, 3)->foreground().color(), QColor("#AAAAAA"));
    EXPECT_EQ(ui::proto_color("ARP"), "#9B59B6");

    table->selectRow(1);
    EXPECT_EQ(detail->toPlainText(),
              "Tiempo:      12:00:00\n"
              "MAC Origen:  02:00:00:00:00:01\n"
              "MAC Destino: 02:00:00:00:00:02\n"
              "IP Origen:   :0\n"
              "IP Destino:  :0\n"
              "Protocolo:   ?\n"
              "Longitud:    42 bytes\n"
              "Info:        \n"
              "Raw (hex):   deadbeef");
    // A click on any cell selects the row and shows its packet, whatever the sort.
    table->sortItems(6, Qt::DescendingOrder);
    table->setCurrentCell(0, 5);  // what a click on a cell does
    EXPECT_TRUE(detail->toPlainText().contains("IP Origen:   10.77.0.1:1234"));
    table->setCurrentCell(1, 2);
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectedItems().size(), 8);
    EXPECT_TRUE(detail->toPlainText().contains("IP Origen:   :0"));
    table->clearSelection();  // nothing selected: the detail keeps its text
    EXPECT_TRUE(detail->toPlainText().contains("Longitud:    42 bytes"));
}

TEST_F(CaptureTabTest, ErrorNoticeGoesToTheStatusLine) {
    ui::CaptureTab tab;
    auto* status = child<QLabel>(tab, "cap_status");
    status->setStyleSheet("color: #E74C3C;");
    tab.on_packets({packet(1), ErrorNotice{"syntax error in filter expression"}});
    EXPECT_EQ(status->text(), "⚠ syntax error in filter expression");
    EXPECT_EQ(status->styleSheet(), "color: #E74C3C;");
    EXPECT_EQ(child<QTableWidget>(tab, "pkt_table")->rowCount(), 1);
    // The capture has ended: the buttons are idle again.
    EXPECT_TRUE(child<QPushButton>(tab, "start_cap_btn")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(tab, "stop_cap_btn")->isEnabled());
}

// A real capture that can see nothing: a filter no lab or machine traffic
// matches (or, without rights, the facility's refusal). The counters follow.
TEST_F(CaptureTabTest, CaptureLifecycleAndCounterLabels) {
    ui::CaptureTab tab;
    auto* start = child<QPushButton>(tab, "start_cap_btn");
    auto* stop = child<QPushButton>(tab, "stop_cap_btn");
    auto* status = child<QLabel>(tab, "cap_status");
    child<QLineEdit>(tab, "filter_edit")->setText("  udp port 9 and host 10.77.255.254  ");
    start->click();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_TRUE(status->text() == "⏺ Capturando..." || status->text().startsWith("⚠ "));
    EXPECT_EQ(status->styleSheet(), "color: #E74C3C;");
    ASSERT_TRUE(wait_until(
        [&] { return child<QLabel>(tab, "stat_icmp_errors")->text() == "ICMP Err: 0"; }, 3000));
    EXPECT_EQ(child<QLabel>(tab, "stat_total")->text(), "total: 0");
    if (status->text().startsWith("⚠ ")) {  // refused (no rights): already idle
        EXPECT_TRUE(start->isEnabled());
        EXPECT_FALSE(stop->isEnabled());
        return;
    }
    stop->click();
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_EQ(status->text(), "Detenido.");
    EXPECT_EQ(status->styleSheet(), "");
    tab._update_stats();  // still refreshed after the stop
    EXPECT_EQ(child<QLabel>(tab, "stat_TCP")->text(), "TCP: 0");
}

TEST_F(CaptureTabTest, InvalidFilterShowsTheReasonAndLeavesTheButtonsIdle) {
    if (!core::capture::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not loadable";
    ui::CaptureTab tab;
    if (!qvtest::running_as_root()) GTEST_SKIP() << "opening a device for capture needs root";
    auto* start = child<QPushButton>(tab, "start_cap_btn");
    auto* stop = child<QPushButton>(tab, "stop_cap_btn");
    child<QLineEdit>(tab, "filter_edit")->setText("this is no filter");
    start->click();
    auto* status = child<QLabel>(tab, "cap_status");
    ASSERT_TRUE(wait_until([&] { return status->text().startsWith("⚠ "); }, 3000));
    const QString lead = QString("⚠ ") + core::capture::INVALID_FILTER;
    EXPECT_TRUE(status->text().startsWith(lead)) << status->text().toStdString();
    EXPECT_GT(status->text().size(), lead.size());  // the facility's reason follows
    EXPECT_EQ(status->styleSheet(), "color: #E74C3C;");
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());

    // A corrected filter starts a new capture from the idle buttons.
    child<QLineEdit>(tab, "filter_edit")->setText("udp port 9 and host 10.77.255.254");
    start->click();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(status->text(), "⏺ Capturando...");
    QTest::qWait(300);  // a late notice of the failed capture must not end this one
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    stop->click();
    EXPECT_TRUE(start->isEnabled());
}

TEST_F(CaptureTabTest, ClosingWhileCapturingOrDetecting) {
    for (int round = 0; round < 3; ++round) {
        auto tab = std::make_unique<ui::CaptureTab>();
        child<QPushButton>(*tab, "start_cap_btn")->click();
        child<QLineEdit>(*tab, "promisc_net_edit")
            ->setText("127.77.0.1");  // loopback: nothing leaves the machine
        child<QPushButton>(*tab, "promisc_start_btn")->click();
        QTest::qWait(50 * round);
        QElapsedTimer t;
        t.start();
        tab.reset();
        EXPECT_LT(t.elapsed(), 4000);
        QTest::qWait(100);  // late deliveries find no tab
    }
}

TEST_F(CaptureTabTest, DetectorLogAndSuspects) {
    ui::CaptureTab tab;
    auto* log = child<QListWidget>(tab, "promisc_log");
    auto* suspects = child<QListWidget>(tab, "suspected_list");
    tab._promisc_event("probe", "10.77.1.20", {});
    tab._promisc_event("icmp", "10.77.1.20", 3);
    tab._promisc_event("icmp", "10.77.1.1", 11);
    tab._promisc_event("icmp", "10.77.1.30", 0);
    const char* lines[] = {
        "  → Sonda enviada a 10.77.1.20",
        "  ⚠ ICMP 'Destino inalcanzable' recibido desde 10.77.1.20",
        "  ⚠ ICMP 'TTL excedido' recibido desde 10.77.1.1",
        "  ⚠ ICMP 'Respuesta de eco (sonda aceptada)' recibido desde 10.77.1.30"};
    ASSERT_EQ(log->count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(log->item(i)->text(), lines[i]);
    EXPECT_EQ(log->item(1)->foreground().color(), QColor("#E74C3C"));

    tab._promisc_done({"10.77.1.30", "10.77.1.20"});
    ASSERT_EQ(suspects->count(), 2);
    EXPECT_EQ(suspects->item(0)->text(), "  ⚠ 10.77.1.30  — posible modo promiscuo/monitor");
    EXPECT_EQ(suspects->item(1)->foreground().color(), QColor("#E74C3C"));
    EXPECT_EQ(log->item(4)->text(), "─── Análisis completo. 2 host(s) sospechoso(s). ───");
    EXPECT_EQ(child<QLabel>(tab, "promisc_status")->text(),
              "Análisis completo. 2 host(s) sospechoso(s).");

    tab._promisc_done({});
    ASSERT_EQ(suspects->count(), 1);
    EXPECT_EQ(suspects->item(0)->text(), "  ✓ No se detectaron hosts en modo promiscuo");
    EXPECT_EQ(suspects->item(0)->foreground().color(), QColor("#27AE60"));
}

TEST_F(CaptureTabTest, BlockingASuspect) {
#ifndef _WIN32
    qvtest::TempDir dir;
    qvtest::FakeProgram netsh(
        "netsh", "echo \"$@\" >> '" + (dir / "args").string() + "'\necho 'Aceptar.'\n");
#endif
    ui::CaptureTab tab;
    auto* suspects = child<QListWidget>(tab, "suspected_list");
    // Nothing selected, then the item that reports no suspects: no box.
    EXPECT_EQ(modal_text([&] { tab._block_promisc_ip(); }), "");
    tab._promisc_done({});
    suspects->setCurrentRow(0);
    EXPECT_EQ(modal_text([&] { tab._block_promisc_ip(); }), "");

    tab._promisc_done({"10.77.1.23"});
    suspects->setCurrentRow(0);
    QString shown = modal_text([&] { tab._block_promisc_ip(); });
    auto expected = core::firewall::block_ip("10.77.1.23");
    EXPECT_EQ(shown, "Firewall|" + QString::fromStdString(expected.message));
#ifndef _WIN32
    if (std::filesystem::exists(dir / "args")) {
        EXPECT_NE(qvtest::read_file(dir / "args").find("10.77.1.23"), std::string::npos);
    }
#endif
}

// A detection that cannot probe ends in red with its reason: nobody listed,
// no success line anywhere.
void expect_failed_detection(ui::CaptureTab& tab, const QString& error) {
    auto* status = child<QLabel>(tab, "promisc_status");
    EXPECT_EQ(status->text(), "✗ " + error);
    EXPECT_EQ(status->styleSheet(), "color: #E74C3C;");
    EXPECT_EQ(child<QListWidget>(tab, "suspected_list")->count(), 0);
    auto* log = child<QListWidget>(tab, "promisc_log");
    ASSERT_GE(log->count(), 2);
    EXPECT_EQ(log->item(log->count() - 2)->text(), "  ✗ Error: " + error);
    EXPECT_EQ(log->item(log->count() - 1)->text(), "─── Detección interrumpida por un error. ───");
    for (int i = 0; i < log->count(); ++i) {
        EXPECT_FALSE(log->item(i)->text().contains("Sonda")) << "nothing was probed";
        EXPECT_FALSE(log->item(i)->text().contains("completo"));
    }
    EXPECT_TRUE(child<QProgressBar>(tab, "promisc_progress")->isHidden());
}

TEST_F(CaptureTabTest, DetectorErrorIsTheFinalWord) {
    ui::CaptureTab tab;
    tab._promisc_event("start", "10.77.1.10", QString("qv7mp"));
    EXPECT_EQ(child<QLabel>(tab, "promisc_status")->text(),
              "Sondeando por qv7mp (origen 10.77.1.10)...");
    const QString error = core::capture::sys::FRAMES_NEEDED;
    tab._promisc_event("error", "0.0.0.0", error);
    tab._promisc_done({});
    expect_failed_detection(tab, error);
#ifdef _WIN32
    EXPECT_TRUE(error.contains("Npcap") && error.contains("administrador"));
#else
    EXPECT_TRUE(error.contains("root") && error.contains("libpcap"));
#endif
}

// Nothing is sent in these cases, as user or as root: the text is no network,
// or no Ethernet interface holds the block (the loopback has no MAC).
TEST_F(CaptureTabTest, DetectionThatCannotProbeEndsInRed) {
    struct Case {
        const char* network;
        QString error;
    };
    const Case cases[] = {
        {"  no es una red ", "Red no válida: escriba una red IPv4 (ej: 192.168.1.0/24)."},
        {"127.77.0.0/30",
         "Ninguna interfaz Ethernet local está en la red indicada: las tramas de la sonda no "
         "pasan de un router, así que solo se puede sondear el segmento propio."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.network);
        ui::CaptureTab tab;
        child<QLineEdit>(tab, "promisc_net_edit")->setText(c.network);
        child<QComboBox>(tab, "promisc_iface_combo")->setCurrentIndex(0);
        auto* start = child<QPushButton>(tab, "promisc_start_btn");
        start->click();
        EXPECT_FALSE(start->isEnabled());
        ASSERT_TRUE(wait_until([&] { return start->isEnabled(); }, 12000));
        expect_failed_detection(tab, c.error);
    }

    // An empty field does nothing.
    ui::CaptureTab tab;
    auto* start = child<QPushButton>(tab, "promisc_start_btn");
    child<QLineEdit>(tab, "promisc_net_edit")->setText("   ");
    start->click();
    EXPECT_TRUE(start->isEnabled());
}

TEST(PromiscTargets, AddressLists) {
    struct Case {
        const char* text;
        std::vector<std::string> first;
        size_t size;
    };
    const Case cases[] = {
        {"10.0.0.5/30", {"10.0.0.5", "10.0.0.6"}, 2},
        {"10.0.0.9", {"10.0.0.9"}, 1},
        {"10.0.0.9/32", {"10.0.0.9"}, 1},
        {"10.0.0.9/31", {"10.0.0.8", "10.0.0.9"}, 2},
        {"192.168.1.77/24", {"192.168.1.1", "192.168.1.2"}, 254},
        {"10.0.0.0/255.255.255.252", {"10.0.0.1", "10.0.0.2"}, 2},
        {"10.77.0.0/16", {"10.77.0.1"}, 65534},
        {"10.0.0.0/255.0.255.0", {}, 0},
        {"10.0.0.0/33", {}, 0},
        {"10.0.0/24", {}, 0},
        {"10.0.0.256", {}, 0},
        {"red", {}, 0},
        {"10.0.0.0/", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto list = ui::promisc_targets(c.text);
        EXPECT_EQ(list.size(), c.size);
        for (size_t i = 0; i < c.first.size() && i < list.size(); ++i)
            EXPECT_EQ(list[i], c.first[i]);
    }
    QString refusal;
    EXPECT_TRUE(ui::promisc_targets("10.0.0.0/8", &refusal).empty());
    EXPECT_EQ(refusal, "Red demasiado grande: el sondeo admite hasta /16.");
}

TEST(RecordQueue, BoundedAndWokenOncePerBatch) {
    ui::RecordQueue queue;
    int wakes = 0;
    queue.set_wake([&] { ++wakes; });
    for (int i = 0; i < 5000; ++i) queue.push(packet(i));
    queue.push(ErrorNotice{"fallo"});
    EXPECT_EQ(wakes, 1);
    auto batch = queue.take();
    ASSERT_EQ(batch.size(), ui::RecordQueue::kMaxPackets + 1);
    EXPECT_EQ(std::get<PacketInfo>(batch.front()).length, 5000 - 2001);
    EXPECT_EQ(std::get<ErrorNotice>(batch.back()).error, "fallo");
    queue.push(packet(1));
    EXPECT_EQ(wakes, 2);
}

}  // namespace
