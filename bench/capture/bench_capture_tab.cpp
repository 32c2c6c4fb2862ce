// Memory of the program with the Capture tab capturing a UDP flood on the
// capture lab: resident size before and after, rows kept, packets counted.
// Run inside namespace qv7probe (bench/capture.sh does it).
//   bench_capture_tab SENDER SECONDS
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "core/base/process.h"
#include "core/capture/capture_sys.h"
#include "ui/tab_capture.h"

using namespace std::chrono_literals;

namespace {
long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return std::fprintf(stderr, "usage: %s SENDER SECONDS\n", argv[0]), 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string sender = argv[1], seconds = argv[2];
    int app_argc = 1;
    QApplication app(app_argc, argv);
    auto mac = core::capture::sys::interface_mac("qv7mp");
    if (!mac) return std::fprintf(stderr, "not in the capture lab\n"), 1;
    char probe[18];
    std::snprintf(probe, sizeof probe, "%02x:%02x:%02x:%02x:%02x:%02x", (*mac)[0], (*mac)[1],
                  (*mac)[2], (*mac)[3], (*mac)[4], (*mac)[5]);

    ui::CaptureTab tab;
    tab.show();
    auto* combo = tab.findChild<QComboBox*>("iface_combo");
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i).startsWith("qv7mp")) combo->setCurrentIndex(i);
    tab.findChild<QLineEdit*>("filter_edit")->setText("udp");
    QTest::qWait(200);
    long before = rss_kib();
    tab.findChild<QPushButton*>("start_cap_btn")->click();
    QTest::qWait(500);
    long started = rss_kib();

    std::string sent_text;
    std::thread flood([&] {
        auto r = core::proc::run({"ip", "netns", "exec", "qv7src", sender, "qv7ms", probe,
                                  "10.77.1.40", "10.77.1.10", "flood-udp", "--seconds", seconds},
                                 120s);
        sent_text = r.out;
    });
    QElapsedTimer busy;
    busy.start();
    long peak = started;
    qint64 longest_turn = 0;
    while (busy.elapsed() < qint64(std::stod(seconds) * 1000) + 1500) {
        QElapsedTimer turn;
        turn.start();
        app.processEvents(QEventLoop::AllEvents, 50);
        longest_turn = std::max(longest_turn, turn.elapsed());
        peak = std::max(peak, rss_kib());
    }
    flood.join();
    QTest::qWait(1200);  // one more statistics tick
    long after = rss_kib();
    tab.findChild<QPushButton*>("stop_cap_btn")->click();
    auto* table = tab.findChild<QTableWidget*>("pkt_table");
    std::printf("rss_kib before=%ld capturing=%ld peak=%ld after=%ld rows=%d %s sent=%s", before,
                started, peak, after, table->rowCount(),
                tab.findChild<QLabel*>("stat_total")->text().toUtf8().constData(),
                sent_text.c_str());
    std::printf("longest_event_turn_ms=%lld\n", static_cast<long long>(longest_turn));
    return 0;
}
