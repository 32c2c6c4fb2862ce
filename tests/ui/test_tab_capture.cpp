// The Capture / Promiscuo tab, offscreen: rows, detail, counters, detector log.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/base/process.h"
#include "core/capture.h"
#include "core/capture/frame_send.h"
#include "core/firewall.h"
#include "core/net/socket.h"
#include "core/scanner.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "support/test_support.h"
#include "support/turn_probe.h"
#include "ui/capture_workers.h"
#include "ui/startup.h"
#include "ui/tab_capture.h"
#include "ui/table_kit.h"
#include "ui/worker.h"

using core::capture::CaptureRecord;
using core::capture::ErrorNotice;
using core::capture::PacketInfo;

namespace {

using qvtest::child;
using qvtest::wait_until;

PacketInfo packet(int n, int src_port = 1234, int dst_port = 80) {
    PacketInfo p;
    p.time = "12:00:00.123";
    p.time_us = 123456;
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

// Answers the boxes `fn` opens, in order, with `answers`; returns their texts
// (unused on Windows, where no box may change the real firewall).
[[maybe_unused]] QStringList answer_boxes(const std::function<void()>& fn,
                                          std::vector<QMessageBox::StandardButton> answers) {
    QStringList texts;
    QTimer timer;
    size_t next = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || next >= answers.size()) return;
        texts << box->windowTitle() + "|" + box->text();
        box->button(answers[next++])->click();
    });
    timer.start(100);
    fn();
    qvtest::wait_until([&] { return next >= answers.size(); }, 15000);
    QTest::qWait(200);
    return texts;
}

// Waits until no job of the launcher runs any more.
bool nothing_running(int ms = 3000) {
    return wait_until([] { return ui::Launcher::instance().running_count() == 0; }, ms);
}

// The detection lab's probing interface is here only inside its namespace
// (tests/lab/capture/setup.sh, then run_in_probe.sh with this binary).
bool in_capture_lab() {
    for (const auto& i : core::scanner::get_local_interfaces())
        if (i.name == "qv7mp") return true;
    return false;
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
    // The eight columns, and the interface's, hidden until every interface is captured.
    ASSERT_EQ(table->columnCount(), 9);
    EXPECT_TRUE(table->isColumnHidden(ui::CaptureTab::kIfaceColumn));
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
    const core::net::Mac mac{2, 0, 0, 0, 0, 1};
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
    auto* status = child<QLabel>(tab, "cap_status");
#ifdef _WIN32
    EXPECT_EQ(filter->placeholderText(), "BPF no disponible sin Npcap (raw socket activo)");
    EXPECT_EQ(status->text(), "⚠ Npcap no instalado — usando raw socket (Admin requerido).");
#else
    EXPECT_EQ(filter->placeholderText(), "BPF no disponible sin libpcap (raw socket activo)");
    EXPECT_EQ(status->text(), "⚠ libpcap no disponible — usando raw socket (requiere root).");
#endif
    EXPECT_EQ(status->styleSheet(), "color: #E67E22;");
}

// Without the facility the tab says, in one line that stays, what to install
// and that Quorvel (not the system) must be restarted; with it, nothing.
TEST_F(CaptureTabTest, WithoutFacilityOneLineSaysWhatToInstall) {
    const bool saved = core::capture::PACKET_DRIVER_AVAILABLE;
    core::capture::PACKET_DRIVER_AVAILABLE = false;
    ui::CaptureTab without;
    core::capture::PACKET_DRIVER_AVAILABLE = true;
    ui::CaptureTab with;
    core::capture::PACKET_DRIVER_AVAILABLE = saved;
    auto* hint = child<QLabel>(without, "capture_driver_hint");
    ASSERT_NE(hint, nullptr);
#ifdef _WIN32
    EXPECT_EQ(hint->text().toStdString(),
              "Instala Npcap, con 'WinPcap API-compatible mode' (https://npcap.com). No hace falta "
              "reiniciar Windows, pero sí reiniciar Quorvel.");
#else
    EXPECT_EQ(hint->text().toStdString(),
              "Instala libpcap0.8 (sudo apt-get install libpcap0.8). No hace falta reiniciar el "
              "sistema, pero sí reiniciar Quorvel.");
#endif
    EXPECT_EQ(with.findChild<QLabel*>("capture_driver_hint"), nullptr);
}

// An installed driver whose service is stopped is named so, not as missing.
TEST(PacketFacilityLine, StoppedServiceIsNotAMissingInstall) {
    using Absence = core::capture::PacketDriverAbsence;
    EXPECT_TRUE(ui::packet_facility_line(Absence::none).isEmpty());
    EXPECT_TRUE(ui::packet_facility_line(Absence::not_installed).startsWith("Instala "));
    const QString stopped = ui::packet_facility_line(Absence::service_stopped);
    EXPECT_TRUE(stopped.contains("está instalado pero su servicio está detenido"))
        << stopped.toStdString();
    EXPECT_TRUE(stopped.contains("sc start npcap"));
    EXPECT_TRUE(stopped.endsWith("reinicia Quorvel."));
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
    PacketInfo icmp = packet(50, 0, 0);
    icmp.proto = "ICMP";
    icmp.src_ip = "10.66.0.1";
    tab.on_packets({packet(60), arp, icmp});
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 0)->text(), "12:00:00.123");  // to the millisecond
    EXPECT_EQ(table->item(0, 4)->text(), "1234");
    EXPECT_EQ(table->item(1, 4)->text(), "");
    EXPECT_EQ(table->item(1, 5)->text(), "");
    EXPECT_EQ(table->item(0, 3)->foreground().color(), QColor("#3498DB"));
    EXPECT_EQ(table->item(1, 3)->foreground().color(), QColor("#AAAAAA"));
    EXPECT_EQ(ui::proto_color("ARP"), "#9B59B6");

    table->selectRow(1);
    EXPECT_EQ(detail->toPlainText(),
              "Tiempo:      12:00:00.123456\n"  // to the microsecond
              "MAC Origen:  02:00:00:00:00:01\n"
              "MAC Destino: 02:00:00:00:00:02\n"
              "IP Origen:   \n"
              "IP Destino:  \n"
              "Protocolo:   ?\n"
              "Longitud:    42 bytes\n"
              "Info:        \n"
              "Raw (hex):   deadbeef");
    // No port for ICMP.
    table->selectRow(2);
    EXPECT_TRUE(detail->toPlainText().contains("IP Origen:   10.66.0.1\n"))
        << detail->toPlainText().toStdString();
    // A click on any cell selects the row and shows its packet, whatever the sort.
    table->sortItems(6, Qt::DescendingOrder);
    table->setCurrentCell(0, 5);  // what a click on a cell does
    EXPECT_TRUE(detail->toPlainText().contains("IP Origen:   10.77.0.1:1234"));
    table->setCurrentCell(2, 2);
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectedItems().size(), 8);
    EXPECT_TRUE(detail->toPlainText().contains("Protocolo:   ?"));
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
        // The jobs end on their own, engine threads joined.
        EXPECT_TRUE(nothing_running());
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
    // Asked first, "No" by default: Escape (or "No") leaves the firewall alone.
    QStringList shown;
    QTimer::singleShot(200, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown << box->text();
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        EXPECT_EQ(box->button(QMessageBox::Yes)->text(), "Sí");
        QTest::keyClick(box, Qt::Key_Escape);
    });
    tab._block_promisc_ip();
    EXPECT_EQ(shown, QStringList{"¿Bloquear 10.77.1.23 en el firewall?"});
#ifndef _WIN32
    // On Windows "Sí" would run the system's own netsh, which no stand-in can
    // replace, and change the firewall of the machine running the tests.
    EXPECT_FALSE(std::filesystem::exists(dir / "args"));

    // "Sí": the rule is made off the window's thread and its result shown.
    auto expected = core::firewall::block_ip("10.77.1.23");
    std::filesystem::remove(dir / "args");
    QStringList texts =
        answer_boxes([&] { tab._block_promisc_ip(); }, {QMessageBox::Yes, QMessageBox::Ok});
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[1], "Firewall|" + QString::fromStdString(expected.message));
    EXPECT_TRUE(nothing_running());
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

// Packets sort by value (addresses, ports, lengths); "Copiar" and the CSV
// export give back what the table shows.
TEST_F(CaptureTabTest, PacketTableSortsCopiesAndExports) {
    ui::CaptureTab tab;
    auto* table = child<QTableWidget>(tab, "pkt_table");
    PacketInfo a = packet(1500, 9, 80), b = packet(60, 10000, 443), c = packet(512, 1024, 53);
    a.src_ip = "10.0.0.10";
    b.src_ip = "10.0.0.9";
    c.src_ip = "9.200.0.1";
    c.info = "consulta, \"A\"";
    tab.on_packets({a, b, c});
    struct Case {
        int column;
        QStringList ascending;
    };
    const Case cases[] = {
        {1, {"9.200.0.1", "10.0.0.9", "10.0.0.10"}},
        {4, {"9", "1024", "10000"}},
        {6, {"60", "512", "1500"}},
    };
    for (const auto& k : cases) {
        table->sortItems(k.column, Qt::AscendingOrder);
        EXPECT_EQ(qvtest::column_texts(table, k.column), k.ascending) << k.column;
    }

    table->sortItems(6, Qt::AscendingOrder);
    table->selectRow(0);
    QApplication::clipboard()->clear();
    child<QAction>(*table, "table_copy")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(),
              "12:00:00.123\t10.0.0.9\t10.77.0.2\tTCP\t10000\t443\t60\tFlags=S\n");
    EXPECT_NE(child<QAction>(*table, "table_export_csv"), nullptr);

    qvtest::TempDir dir;
    const QString path = QString::fromStdString((dir / "paquetes.csv").string());
    ASSERT_EQ(ui::write_csv(path, *table), "");
    const std::string csv = qvtest::read_file(dir / "paquetes.csv");
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "\xEF\xBB\xBF"
              "Hora,Src IP,Dst IP,Proto,Src Port,Dst Port,Longitud,Info");
    EXPECT_NE(
        csv.find("12:00:00.123,9.200.0.1,10.77.0.2,TCP,1024,53,512,\"consulta, \"\"A\"\"\"\r\n"),
        std::string::npos)
        << csv;

    // The suspects copy too.
    tab._promisc_done({"10.77.1.30"});
    auto* suspects = child<QListWidget>(tab, "suspected_list");
    suspects->setCurrentRow(0);
    QApplication::clipboard()->clear();
    child<QAction>(*suspects, "table_copy")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(),
              "  ⚠ 10.77.1.30  — posible modo promiscuo/monitor\n");
}

TEST_F(CaptureTabTest, DetailIsMonospacedAndEnterStartsTheCapture) {
    ui::CaptureTab tab;
    auto* detail = child<QTextEdit>(tab, "pkt_detail");
    EXPECT_TRUE(QFontInfo(detail->font()).fixedPitch())
        << QFontInfo(detail->font()).family().toStdString();
    EXPECT_TRUE(detail->property("mono").toBool());

    auto* filter = child<QLineEdit>(tab, "filter_edit");
    auto* start = child<QPushButton>(tab, "start_cap_btn");
    if (!core::capture::PACKET_DRIVER_AVAILABLE) {
        // The raw socket takes no filter: the field is off, so Enter starts nothing.
        EXPECT_FALSE(filter->isEnabled());
        QTest::keyClick(filter, Qt::Key_Return);
        EXPECT_TRUE(start->isEnabled());
        GTEST_SKIP() << "no packet driver here: Enter in the filter field cannot start a capture";
    }
    filter->setText("udp port 9 and host 10.77.255.254");
    QTest::keyClick(filter, Qt::Key_Return);
    EXPECT_FALSE(start->isEnabled());
    child<QPushButton>(tab, "stop_cap_btn")->click();
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(nothing_running());
}

// A capture of the loopback under a flood of datagrams: the window keeps
// turning, and closing the tab mid-capture leaves nothing running.
TEST_F(CaptureTabTest, LoopbackFloodKeepsTheWindowTurning) {
    if (!qvtest::running_as_root()) GTEST_SKIP() << "capturing the loopback needs root";
    auto tab = std::make_unique<ui::CaptureTab>();
    auto* combo = child<QComboBox>(*tab, "iface_combo");
    combo->addItem("lo  [127.0.0.1]", "lo");
    combo->setCurrentIndex(combo->count() - 1);
    child<QLineEdit>(*tab, "filter_edit")->setText("udp port 47919");
    auto* table = child<QTableWidget>(*tab, "pkt_table");

    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        auto s = core::net::open_datagram();
        const uint8_t byte[1] = {'x'};
        while (s && flooding) {
            for (int i = 0; i < 20; ++i) (void)core::net::send_to(*s, byte, 0x7f000001, 47919);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const qint64 longest = qvtest::longest_turn_during(
        [&] { child<QPushButton>(*tab, "start_cap_btn")->click(); },
        [&] { return table->rowCount() >= ui::CaptureTab::kMaxRows; }, 3000);
    QTest::qWait(1000);  // the flood goes on: keep measuring with the table full
    qvtest::TurnProbe probe;
    QTest::qWait(1000);
    const qint64 full = probe.longest_ms();
    EXPECT_EQ(table->rowCount(), ui::CaptureTab::kMaxRows);
    std::printf("[ measure ] longest turn while filling %lld ms, table full %lld ms\n",
                (long long)longest, (long long)full);
    EXPECT_LT(std::max(longest, full), qvtest::kHeldTurnMs);

    QElapsedTimer t;
    t.start();
    tab.reset();  // mid-capture
    EXPECT_TRUE(nothing_running());
    std::printf("[ measure ] closed mid-capture, nothing running after %lld ms\n",
                (long long)t.elapsed());
    flooding = false;
    flood.join();
}

// Probing the lab's segment: progress "n / total", the window keeps turning,
// "Detener" ends it within a fraction of a second saying how far it got.
TEST_F(CaptureTabTest, DetectionShowsProgressAndStops) {
    if (!in_capture_lab())
        GTEST_SKIP() << "needs the capture lab (tests/lab/capture/setup.sh, "
                        "then run_in_probe.sh with this binary)";
    ui::CaptureTab tab;
    auto* start = child<QPushButton>(tab, "promisc_start_btn");
    auto* stop = child<QPushButton>(tab, "promisc_stop_btn");
    auto* status = child<QLabel>(tab, "promisc_status");
    auto* progress = child<QProgressBar>(tab, "promisc_progress");
    auto* net = child<QLineEdit>(tab, "promisc_net_edit");
    child<QComboBox>(tab, "promisc_iface_combo")->setCurrentIndex(0);

    // A /28 to the end: .20 ordinary, .30 promiscuous.
    net->setText("10.77.1.16/28");
    QStringList seen;
    QObject::connect(progress, &QProgressBar::valueChanged, [&] { seen << progress->text(); });
    const qint64 longest = qvtest::longest_turn_during(
        [&] { QTest::keyClick(net, Qt::Key_Return); }, [&] { return start->isEnabled(); }, 20000);
    ASSERT_TRUE(start->isEnabled());
    std::printf("[ measure ] longest turn during a /28 detection %lld ms\n", (long long)longest);
    EXPECT_LT(longest, qvtest::kHeldTurnMs);
    EXPECT_EQ(status->text(), "Análisis completo. 1 host(s) sospechoso(s).");
    EXPECT_TRUE(seen.contains("14 / 14")) << seen.join(",").toStdString();
    EXPECT_TRUE(progress->isHidden());
    EXPECT_FALSE(stop->isEnabled());

    // A /24 stopped half-way.
    net->setText("10.77.1.0/24");
    start->click();
    EXPECT_TRUE(stop->isEnabled());
    ASSERT_TRUE(wait_until([&] { return progress->value() >= 5; }, 5000));
    QElapsedTimer t;
    t.start();
    stop->click();
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 1500);
    std::printf("[ measure ] detection stopped in %lld ms\n", (long long)t.elapsed());
    const QString lead = "Detenido por el usuario: ";
    ASSERT_TRUE(status->text().startsWith(lead)) << status->text().toStdString();
    const int probed = status->text().mid(lead.size()).section(' ', 0, 0).toInt();
    EXPECT_GE(probed, 5);
    EXPECT_LT(probed, 253);
    EXPECT_TRUE(status->text().endsWith(" / 253 direcciones sondeadas, 0 host(s) sospechoso(s)."))
        << status->text().toStdString();
    EXPECT_EQ(status->styleSheet(), "");
    EXPECT_TRUE(nothing_running());
}

TEST_F(CaptureTabTest, ClosingMidDetectionLeavesNothingRunning) {
    if (!in_capture_lab())
        GTEST_SKIP() << "needs the capture lab (tests/lab/capture/setup.sh, "
                        "then run_in_probe.sh with this binary)";
    auto tab = std::make_unique<ui::CaptureTab>();
    child<QLineEdit>(*tab, "promisc_net_edit")->setText("10.77.1.0/24");
    child<QComboBox>(*tab, "promisc_iface_combo")->setCurrentIndex(0);
    child<QPushButton>(*tab, "promisc_start_btn")->click();
    auto* progress = child<QProgressBar>(*tab, "promisc_progress");
    ASSERT_TRUE(wait_until([&] { return progress->value() >= 3; }, 5000));
    QElapsedTimer t;
    t.start();
    tab.reset();
    EXPECT_TRUE(nothing_running());
    std::printf("[ measure ] closed mid-detection, nothing running after %lld ms\n",
                (long long)t.elapsed());
}

// ---- Capture files ----------------------------------------------------------

// Little-endian bytes of `v`, `n` of them.
void put_le(std::string& out, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

// A classic pcap file of Ethernet frames, one second apart.
std::string pcap_file(const std::vector<std::string>& frames) {
    std::string out;
    put_le(out, 0xa1b2c3d4, 4);
    put_le(out, 2, 2);
    put_le(out, 4, 2);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    put_le(out, 65535, 4);
    put_le(out, 1, 4);  // Ethernet
    uint32_t second = 1700000000;
    for (const auto& f : frames) {
        put_le(out, second++, 4);
        put_le(out, 0, 4);
        put_le(out, uint32_t(f.size()), 4);
        put_le(out, uint32_t(f.size()), 4);
        out += f;
    }
    return out;
}

std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out.push_back(char(b));
    return out;
}

std::string be16(int v) {
    return bytes({(v >> 8) & 0xff, v & 0xff});
}

const std::string kMacA = bytes({0x02, 0, 0, 0, 0, 0x0a});
const std::string kMacB = bytes({0x02, 0, 0, 0, 0, 0x0b});

std::string ethernet(int type, const std::string& payload) {
    return kMacB + kMacA + be16(type) + payload;
}

// IPv4 10.77.3.1 -> 10.77.3.2 carrying `payload` as protocol `proto`.
std::string ipv4(int proto, const std::string& payload) {
    return ethernet(
        0x0800, bytes({0x45, 0}) + be16(20 + int(payload.size())) +
                    bytes({0, 1, 0x40, 0, 64, proto, 0, 0, 10, 77, 3, 1, 10, 77, 3, 2}) + payload);
}

std::string udp(int src, int dst, const std::string& data = "hola") {
    return be16(src) + be16(dst) + be16(8 + int(data.size())) + be16(0) + data;
}

std::string tcp_syn(int src, int dst) {
    return be16(src) + be16(dst) + bytes({0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x02}) + be16(65535) +
           bytes({0, 0, 0, 0});
}

std::string icmp_echo() {
    return bytes({8, 0, 0, 0, 0x12, 0x34, 0, 1}) + "ping";
}

// Who has 10.77.3.2? Tell 10.77.3.1.
std::string arp_request() {
    return ethernet(0x0806, bytes({0, 1, 8, 0, 6, 4, 0, 1}) + kMacA + bytes({10, 77, 3, 1}) +
                                bytes({0, 0, 0, 0, 0, 0}) + bytes({10, 77, 3, 2}));
}

// UDP fd00::1 -> fd00::2.
std::string ipv6_udp(int src, int dst) {
    const std::string payload = udp(src, dst);
    std::string a(16, '\0'), b(16, '\0');
    a[0] = b[0] = char(0xfd);
    a[15] = 1;
    b[15] = 2;
    return ethernet(0x86dd, bytes({0x60, 0, 0, 0}) + be16(int(payload.size())) + bytes({17, 64}) +
                                a + b + payload);
}

// TCP, UDP, ICMP, ARP and IPv6, in this order.
std::vector<std::string> fixture_frames() {
    return {ipv4(6, tcp_syn(40000, 80)), ipv4(17, udp(5353, 53)), ipv4(1, icmp_echo()),
            arp_request(), ipv6_udp(5000, 53)};
}

QString qpath(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

// Opens `path` in `tab` and waits for the read to end; false when it never did.
bool open_and_wait(ui::CaptureTab& tab, const QString& path, int ms = 10000) {
    tab.open_capture(path);
    auto* start = child<QPushButton>(tab, "start_cap_btn");
    return wait_until([&] { return start->isEnabled(); }, ms) && nothing_running();
}

TEST_F(CaptureTabTest, OpenedFileFillsRowsCountersAndDetail) {
    if (!core::capture::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not loadable";
    qvtest::TempDir dir;
    qvtest::write_file(dir / "muestra.pcap", pcap_file(fixture_frames()));
    ui::CaptureTab tab;
    auto* table = child<QTableWidget>(tab, "pkt_table");
    auto* status = child<QLabel>(tab, "cap_status");
    ASSERT_TRUE(open_and_wait(tab, qpath(dir / "muestra.pcap")));
    EXPECT_EQ(status->text(), "Captura muestra.pcap leída: 5 paquetes.");
    EXPECT_EQ(status->styleSheet(), "");
    ASSERT_EQ(table->rowCount(), 5);
    EXPECT_EQ(qvtest::column_texts(table, 3), QStringList({"TCP", "UDP", "ICMP", "ARP", "UDP"}));
    EXPECT_EQ(qvtest::column_texts(table, 5), QStringList({"80", "53", "", "", "53"}));
    EXPECT_EQ(table->item(3, 1)->text(), "10.77.3.1");  // the ARP sender
    EXPECT_EQ(table->item(3, 2)->text(), "10.77.3.2");
    EXPECT_EQ(table->item(3, 3)->foreground().color(), QColor("#9B59B6"));
    EXPECT_EQ(table->item(4, 1)->text(), "fd00::1");
    EXPECT_EQ(table->item(4, 2)->text(), "fd00::2");
    EXPECT_TRUE(table->isColumnHidden(ui::CaptureTab::kIfaceColumn));
    const char* counters[][2] = {{"stat_total", "total: 5"},
                                 {"stat_TCP", "TCP: 1"},
                                 {"stat_UDP", "UDP: 2"},
                                 {"stat_ICMP", "ICMP: 1"},
                                 {"stat_icmp_errors", "ICMP Err: 0"}};
    for (auto& c : counters) EXPECT_EQ(child<QLabel>(tab, c[0])->text(), c[1]) << c[0];
    tab._update_stats();  // the timer keeps the file's counters
    EXPECT_EQ(child<QLabel>(tab, "stat_total")->text(), "total: 5");

    table->selectRow(3);
    const QString detail = child<QTextEdit>(tab, "pkt_detail")->toPlainText();
    EXPECT_TRUE(detail.contains("Protocolo:   ARP")) << detail.toStdString();
    EXPECT_TRUE(detail.contains("MAC Origen:  02:00:00:00:00:0a")) << detail.toStdString();

    // The filter applies to a file as to a live capture, and says so.
    child<QLineEdit>(tab, "filter_edit")->setText(" udp ");
    ASSERT_TRUE(open_and_wait(tab, qpath(dir / "muestra.pcap")));
    EXPECT_EQ(qvtest::column_texts(table, 3), QStringList({"UDP", "UDP"}));
    EXPECT_EQ(child<QLabel>(tab, "stat_total")->text(), "total: 2");
    EXPECT_EQ(status->text(), "Captura muestra.pcap leída. Filtro aplicado: udp (2 de 5 paquetes)");
    // Nothing captured by this tab: nothing to save.
    EXPECT_FALSE(child<QPushButton>(tab, "capture_save")->isEnabled());
}

TEST_F(CaptureTabTest, DamagedFilesSayWhyAndKeepWhatWasRead) {
    if (!core::capture::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not loadable";
    qvtest::TempDir dir;
    const std::string good = pcap_file(fixture_frames());
    std::string garbage;
    for (int i = 0; i < 4096; ++i) garbage.push_back(char((i * 7919 + 13) % 251));
    qvtest::write_file(dir / "cortada.pcap", good.substr(0, good.size() - 10));
    qvtest::write_file(dir / "basura.pcap", garbage);
    struct Case {
        const char* file;
        const char* lead;
        int rows;
    };
    const Case cases[] = {{"cortada.pcap", core::capture::FILE_DAMAGED, 4},
                          {"basura.pcap", core::capture::FILE_NOT_CAPTURE, 0},
                          {"no_existe.pcap", core::capture::FILE_OPEN_FAILED, 0}};
    ui::CaptureTab tab;
    auto* status = child<QLabel>(tab, "cap_status");
    for (const auto& k : cases) {
        ASSERT_TRUE(open_and_wait(tab, qpath(dir / k.file))) << k.file;
        EXPECT_TRUE(status->text().startsWith(QString("⚠ ") + k.lead))
            << status->text().toStdString();
        EXPECT_TRUE(status->text().endsWith(QString("(%1 paquetes leídos)").arg(k.rows)))
            << status->text().toStdString();
        EXPECT_EQ(status->styleSheet(), "color: #E74C3C;");
        EXPECT_EQ(child<QTableWidget>(tab, "pkt_table")->rowCount(), k.rows) << k.file;
        EXPECT_EQ(child<QLabel>(tab, "stat_total")->text(), QString("total: %1").arg(k.rows));
    }
}

// 100 000 frames: the window keeps turning, the counters count them all while
// the table keeps its limit, and "⏹ Detener" ends a read saying how far it got.
TEST_F(CaptureTabTest, BigFileKeepsTheWindowTurningAndStops) {
    if (!core::capture::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not loadable";
    qvtest::TempDir dir;
    std::vector<std::string> frames;
    for (int i = 0; i < 100000; ++i) frames.push_back(ipv4(17, udp(1024 + i % 5000, 53)));
    qvtest::write_file(dir / "grande.pcap", pcap_file(frames));
    ui::CaptureTab tab;
    auto* table = child<QTableWidget>(tab, "pkt_table");
    auto* start = child<QPushButton>(tab, "start_cap_btn");
    auto* status = child<QLabel>(tab, "cap_status");
    const qint64 longest = qvtest::longest_turn_during(
        [&] { tab.open_capture(qpath(dir / "grande.pcap")); },
        [&] { return start->isEnabled() && table->rowCount() == ui::CaptureTab::kMaxRows; }, 30000);
    std::printf("[ measure ] longest turn while opening 100000 frames: %lld ms\n",
                (long long)longest);
    EXPECT_LT(longest, qvtest::kHeldTurnMs);
    EXPECT_EQ(status->text(), "Captura grande.pcap leída: 100000 paquetes.");
    EXPECT_EQ(child<QLabel>(tab, "stat_total")->text(), "total: 100000");
    EXPECT_EQ(table->rowCount(), ui::CaptureTab::kMaxRows);

    tab.open_capture(qpath(dir / "grande.pcap"));
    EXPECT_FALSE(start->isEnabled());
    QElapsedTimer t;
    t.start();
    child<QPushButton>(tab, "stop_cap_btn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(nothing_running(0) && status->text() != "Detenido.", 1500);
    std::printf("[ measure ] file read stopped after %lld ms\n", (long long)t.elapsed());
    EXPECT_TRUE(status->text().startsWith("Lectura de grande.pcap detenida por el usuario: "))
        << status->text().toStdString();
    EXPECT_TRUE(start->isEnabled());
}

TEST_F(CaptureTabTest, PausedViewStaysStillWhileCountersGoOn) {
    if (!core::capture::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not loadable";
    ui::CaptureTab tab;
    tab.resize(900, 600);
    tab.show();  // the scroll bar follows the geometry
    auto* table = child<QTableWidget>(tab, "pkt_table");
    auto* pause = child<QPushButton>(tab, "capture_pause");
    auto length_at = [&](int row) {
        return table->item(row, 0)->data(Qt::UserRole).value<PacketInfo>().length;
    };
    std::vector<CaptureRecord> first;
    for (int i = 0; i < 300; ++i) first.emplace_back(packet(i));
    tab.on_packets(first);
    EXPECT_EQ(pause->text(), "⏸ Pausar vista");
    pause->click();
    EXPECT_TRUE(tab.view_paused());
    EXPECT_EQ(pause->text(), "▶ Reanudar");
    table->scrollToTop();
    const int scrolled = table->verticalScrollBar()->value();
    std::vector<CaptureRecord> flood;
    for (int i = 0; i < 3000; ++i) flood.emplace_back(packet(1000 + i));
    tab.on_packets(flood);
    EXPECT_EQ(table->rowCount(), 300);
    EXPECT_EQ(length_at(299), 299);
    EXPECT_EQ(table->verticalScrollBar()->value(), scrolled);

    // Resumed: the newest rows, up to the limit, at the bottom.
    pause->click();
    EXPECT_EQ(pause->text(), "⏸ Pausar vista");
    ASSERT_EQ(table->rowCount(), ui::CaptureTab::kMaxRows);
    EXPECT_EQ(length_at(ui::CaptureTab::kMaxRows - 1), 3999);
    EXPECT_EQ(table->verticalScrollBar()->value(), table->verticalScrollBar()->maximum());

    // A file read while paused: the counters count it, the table waits.
    qvtest::TempDir dir;
    qvtest::write_file(dir / "muestra.pcap", pcap_file(fixture_frames()));
    pause->click();
    ASSERT_TRUE(open_and_wait(tab, qpath(dir / "muestra.pcap")));
    EXPECT_EQ(child<QLabel>(tab, "stat_total")->text(), "total: 5");
    EXPECT_EQ(table->rowCount(), 0);
    pause->click();
    EXPECT_EQ(qvtest::column_texts(table, 3), QStringList({"TCP", "UDP", "ICMP", "ARP", "UDP"}));
}

TEST_F(CaptureTabTest, InterfaceColumnOnlyForEveryInterface) {
    ui::CaptureTab tab;
    auto* table = child<QTableWidget>(tab, "pkt_table");
    auto* combo = child<QComboBox>(tab, "iface_combo");
    combo->addItem("lo  [127.0.0.1]", "lo");
    const int column = ui::CaptureTab::kIfaceColumn;
    EXPECT_EQ(table->horizontalHeaderItem(column)->text(), "Interfaz");
    EXPECT_EQ(table->horizontalHeader()->visualIndex(column), 1);  // right after the time
    EXPECT_TRUE(table->isColumnHidden(column));
    const std::string filter = "udp port 9 and host 10.77.255.254";
    child<QLineEdit>(tab, "filter_edit")->setText(QString::fromStdString(filter));
    struct Case {
        int index;
        bool shown;
    };
    for (const Case& k : {Case{0, true}, Case{combo->count() - 1, false}, Case{0, true}}) {
        combo->setCurrentIndex(k.index);
        child<QPushButton>(tab, "start_cap_btn")->click();
        EXPECT_EQ(!table->isColumnHidden(column), k.shown) << k.index;
        child<QPushButton>(tab, "stop_cap_btn")->click();
        ASSERT_TRUE(nothing_running());
    }
    PacketInfo p = packet(60);
    p.iface = "eth7";
    tab.on_packets({p});
    EXPECT_EQ(table->item(0, column)->text(), "eth7");
    table->selectRow(0);
    QApplication::clipboard()->clear();
    child<QAction>(*table, "table_copy")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(),
              "12:00:00.123\teth7\t10.77.0.1\t10.77.0.2\tTCP\t1234\t80\t60\tFlags=S\n");
}

// Every interface of this machine, seen through the loopback: the rows name
// it, the chosen file holds every frame, "Guardar captura…" copies it, and
// reading the copy back gives the same rows and counters.
TEST_F(CaptureTabTest, LoopbackCaptureSavedAndReadBack) {
    if (!core::capture::PACKET_DRIVER_AVAILABLE) GTEST_SKIP() << "libpcap is not loadable";
    if (!qvtest::running_as_root()) GTEST_SKIP() << "capturing every interface needs root";
    qvtest::TempDir dir;
    ui::CaptureTab tab;
    auto* table = child<QTableWidget>(tab, "pkt_table");
    auto* status = child<QLabel>(tab, "cap_status");
    child<QComboBox>(tab, "iface_combo")->setCurrentIndex(0);  // "(todas)"
    child<QLineEdit>(tab, "filter_edit")->setText("udp port 47923 and host 127.0.0.1");
    tab.set_output_path(qpath(dir / "directo.pcap"));
    EXPECT_EQ(child<QLabel>(tab, "capture_save_path")->text(), "→ directo.pcap");
    child<QPushButton>(tab, "start_cap_btn")->click();
    QTest::qWait(500);  // the capture is open
    ASSERT_EQ(status->text(), "⏺ Capturando...");
    auto s = core::net::open_datagram();
    ASSERT_TRUE(s);
    const uint8_t byte[1] = {'x'};
    for (int i = 0; i < 50; ++i) (void)core::net::send_to(*s, byte, 0x7f000001, 47923);
    ASSERT_TRUE(wait_until([&] { return table->rowCount() >= 50; }, 5000));
    QTest::qWait(300);
    child<QPushButton>(tab, "stop_cap_btn")->click();
    ASSERT_TRUE(nothing_running());
    tab._update_stats();
    const QString live_total = child<QLabel>(tab, "stat_total")->text();
    const int live_rows = table->rowCount();
    EXPECT_FALSE(table->isColumnHidden(ui::CaptureTab::kIfaceColumn));
    EXPECT_EQ(table->item(0, ui::CaptureTab::kIfaceColumn)->text(), "lo");
    EXPECT_TRUE(std::filesystem::file_size(dir / "directo.pcap") > 0);

    auto* save = child<QPushButton>(tab, "capture_save");
    ASSERT_TRUE(save->isEnabled());
    tab.save_capture(qpath(dir / "copia.pcap"));
    ASSERT_TRUE(wait_until([&] { return status->text().startsWith("Captura guardada"); }, 5000))
        << status->text().toStdString();
    EXPECT_EQ(status->text(), QString("Captura guardada en %1: %2 paquetes.")
                                  .arg(qpath(dir / "copia.pcap"))
                                  .arg(live_total.mid(7)));

    // What a user's analyzer reads: the same count.
    for (const char* name : {"directo.pcap", "copia.pcap"}) {
        auto r =
            core::proc::run({"tcpdump", "-nr", (dir / name).string()}, std::chrono::seconds(20));
        EXPECT_EQ(QString::fromStdString(r.out).count('\n'), live_total.mid(7).toInt()) << name;
    }

    std::vector<PacketInfo> live;
    for (int r = 0; r < live_rows; ++r)
        live.push_back(table->item(r, 0)->data(Qt::UserRole).value<PacketInfo>());
    ASSERT_TRUE(open_and_wait(tab, qpath(dir / "copia.pcap")));
    EXPECT_EQ(child<QLabel>(tab, "stat_total")->text(), live_total);
    ASSERT_EQ(table->rowCount(), live_rows);
    for (int r = 0; r < live_rows; ++r) {
        const auto read = table->item(r, 0)->data(Qt::UserRole).value<PacketInfo>();
        EXPECT_EQ(read.src_ip, live[size_t(r)].src_ip);
        EXPECT_EQ(read.dst_port, live[size_t(r)].dst_port);
        EXPECT_EQ(read.length, live[size_t(r)].length);
        EXPECT_EQ(read.raw, live[size_t(r)].raw);
    }
}

// Without the facility no file can be read: the tab says so before it
// touches the table.
TEST_F(CaptureTabTest, OpeningWithoutTheFacilitySaysSoFirstAndKeepsTheTable) {
    qvtest::TempDir dir;
    qvtest::write_file(dir / "muestra.pcap", pcap_file(fixture_frames()));
    const bool saved = core::capture::PACKET_DRIVER_AVAILABLE;
    core::capture::PACKET_DRIVER_AVAILABLE = false;
    ui::CaptureTab tab;
    tab.on_packets({packet(60), packet(61)});
    tab.open_capture(qpath(dir / "muestra.pcap"));
    core::capture::PACKET_DRIVER_AVAILABLE = saved;
    EXPECT_TRUE(nothing_running());
    EXPECT_EQ(child<QTableWidget>(tab, "pkt_table")->rowCount(), 2);
    auto* status = child<QLabel>(tab, "cap_status");
    EXPECT_TRUE(status->text().startsWith("⚠ Abrir un archivo de captura requiere "))
        << status->text().toStdString();
    EXPECT_TRUE(child<QPushButton>(tab, "start_cap_btn")->isEnabled());
}

// A small disk that fills during a capture, on either path (the raw socket's
// file included): the status line says the file stopped growing and how many
// packets it holds while the capture goes on, and "Guardar captura…" copies
// and reports exactly those.
TEST_F(CaptureTabTest, FullDiskIsSaidAndTheSaveCountsWhatTheFileHolds) {
#ifdef _WIN32
    GTEST_SKIP() << "a small disk is a Linux tmpfs here";
#endif
    if (!qvtest::running_as_root()) GTEST_SKIP() << "capturing and mounting a tmpfs need root";
    qvtest::TempDir dir;
    const auto small = dir / "small";
    std::filesystem::create_directories(small);
    if (!core::proc::run({"mount", "-t", "tmpfs", "-o", "size=48k", "tmpfs", small.string()},
                         std::chrono::seconds(10))
             .ok())
        GTEST_SKIP() << "this machine refuses to mount a tmpfs (a container?)";
    struct Unmount {
        std::string at;
        ~Unmount() { (void)core::proc::run({"umount", "-l", at}, std::chrono::seconds(10)); }
    } unmount{small.string()};
    const bool facility = core::capture::PACKET_DRIVER_AVAILABLE;
    for (bool driver : {true, false}) {
        if (driver && !facility) continue;
        SCOPED_TRACE(driver ? "facility" : "raw socket");
        core::capture::PACKET_DRIVER_AVAILABLE = driver;
        std::filesystem::remove(small / "lleno.pcap");
        ui::CaptureTab tab;
        auto* status = child<QLabel>(tab, "cap_status");
        auto* combo = child<QComboBox>(tab, "iface_combo");
        combo->addItem("lo  [127.0.0.1]", "lo");
        combo->setCurrentIndex(combo->count() - 1);
        if (driver) child<QLineEdit>(tab, "filter_edit")->setText("udp port 47925");
        tab.set_output_path(qpath(small / "lleno.pcap"));
        child<QPushButton>(tab, "start_cap_btn")->click();
        QTest::qWait(500);  // the capture is open
        auto s = core::net::open_datagram();
        ASSERT_TRUE(s);
        const std::string payload(900, 'q');
        const auto* data = reinterpret_cast<const uint8_t*>(payload.data());
        const QString lead =
            "⏺ Capturando... ⚠ El archivo de captura dejó de crecer: disco lleno (";
        for (int i = 0; i < 100 && !status->text().startsWith(lead); ++i) {
            for (int k = 0; k < 20; ++k)
                (void)core::net::send_to(*s, {data, payload.size()}, 0x7f000001, 47925);
            QTest::qWait(60);
        }
        ASSERT_TRUE(status->text().startsWith(lead)) << status->text().toStdString();
        EXPECT_EQ(status->styleSheet(), "color: #E67E22;");
        static const QRegularExpression count_re(R"(\((\d+) paquetes guardados\)$)");
        const auto m = count_re.match(status->text());
        ASSERT_TRUE(m.hasMatch()) << status->text().toStdString();
        const long long saved = m.captured(1).toLongLong();
        EXPECT_GT(saved, 0);
        child<QPushButton>(tab, "stop_cap_btn")->click();
        ASSERT_TRUE(nothing_running());
        EXPECT_EQ(status->text(),
                  "Detenido. ⚠ El archivo de captura dejó de crecer: disco lleno (" +
                      m.captured(1) + " paquetes guardados)");
        tab._update_stats();
        const long long captured = child<QLabel>(tab, "stat_total")->text().mid(7).toLongLong();
        EXPECT_GT(captured, saved);

        const auto copy = dir / "copia.pcap";
        tab.save_capture(qpath(copy));
        ASSERT_TRUE(wait_until([&] { return status->text().startsWith("Captura guardada"); }, 5000))
            << status->text().toStdString();
        EXPECT_EQ(status->text(),
                  QString("Captura guardada en %1: %2 de %3 paquetes (el archivo de captura dejó "
                          "de crecer).")
                      .arg(qpath(copy))
                      .arg(saved)
                      .arg(captured));
        const auto r = core::proc::run({"tcpdump", "-nr", copy.string()}, std::chrono::seconds(20));
        EXPECT_EQ(QString::fromStdString(r.out).count('\n'), saved) << r.err;
    }
    core::capture::PACKET_DRIVER_AVAILABLE = facility;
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
