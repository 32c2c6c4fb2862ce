#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "core/tracert/tracert_net.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "support/test_support.h"
#include "support/turn_probe.h"
#include "ui/helpers.h"
#include "ui/tab_tracert.h"
#include "ui/table_kit.h"
#include "ui/worker.h"

namespace {

namespace tr = core::tracert;
using std::nullopt;

tr::HopInfo hop(int n, const char* ip, std::optional<double> rtt, const char* status) {
    tr::HopInfo h;
    h.hop = n;
    h.ip = ip;
    h.rtt_ms = rtt;
    h.status = status;
    return h;
}

class TracertTabTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qvtest::qt_app();
        saved_ = driver_ = tr::PACKET_DRIVER_AVAILABLE;
        tr::PACKET_DRIVER_AVAILABLE = false;  // the system tools, stood in for below
        tab = std::make_unique<ui::TracertTab>();
    }
    void TearDown() override {
        tab.reset();
        tr::PACKET_DRIVER_AVAILABLE = saved_;
    }
    template <typename T>
    T* child(const char* name) {
        return qvtest::child<T>(*tab, name);
    }
    QLabel* status() { return child<QLabel>("status_lbl"); }
    QTableWidget* out() { return child<QTableWidget>("out_table"); }
    QTableWidget* ret() { return child<QTableWidget>("ret_table"); }
    QPushButton* run_btn() { return child<QPushButton>("run_btn"); }
    QPushButton* ping_btn() { return child<QPushButton>("ping_btn"); }
    QPushButton* stop_btn() { return child<QPushButton>("stop_btn"); }
    QLineEdit* target() { return child<QLineEdit>("target_edit"); }

    // Waits (processing events) until the trace or ping series has ended.
    bool wait_done(int ms = 15000) {
        return qvtest::wait_until([this] { return run_btn()->isEnabled(); }, ms);
    }
    // Clicks "Detener" and waits for the end; the time it took, or -1.
    qint64 stop_and_time() {
        QElapsedTimer t;
        t.start();
        stop_btn()->click();
        // 1 s asked for, with a margin for a loaded machine.
        if (!wait_done(1500)) return -1;
        return t.elapsed();
    }

    std::unique_ptr<ui::TracertTab> tab;
    bool driver_ = false;  // the packet library could be loaded

  private:
    bool saved_ = true;
};

TEST_F(TracertTabTest, BuiltAsDescribed) {
    auto* target = child<QLineEdit>("target_edit");
    EXPECT_GE(target->minimumWidth(), 240);
    EXPECT_TRUE(target->placeholderText().startsWith("Destino (IP o dominio: 8.8.8.8 / "));
    EXPECT_TRUE(target->placeholderText().endsWith(")"));
    auto* proto = child<QComboBox>("proto_combo");
    ASSERT_EQ(proto->count(), 3);
    EXPECT_EQ(proto->itemText(0), "ICMP");
    EXPECT_EQ(proto->itemText(1), "UDP");
    EXPECT_EQ(proto->itemText(2), "TCP");
    EXPECT_EQ(proto->currentIndex(), 0);
    auto* hops = child<QSpinBox>("hops_spin");
    EXPECT_EQ(hops->minimum(), 5);
    EXPECT_EQ(hops->maximum(), 64);
    EXPECT_EQ(hops->value(), 30);
    auto* timeout = child<QSpinBox>("timeout_spin");
    EXPECT_EQ(timeout->minimum(), 1);
    EXPECT_EQ(timeout->maximum(), 10);
    EXPECT_EQ(timeout->value(), 2);
    EXPECT_EQ(timeout->suffix(), "s");
    EXPECT_EQ(run_btn()->text(), "▶  Traceroute OSI");
    EXPECT_EQ(ping_btn()->text(), "🏓  Ping");
    EXPECT_EQ(stop_btn()->text(), "⏹  Detener");
    EXPECT_FALSE(stop_btn()->isEnabled());
    auto* progress = child<QProgressBar>("progress");
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 0);
    EXPECT_TRUE(progress->isHidden());
    EXPECT_EQ(status()->text(), "Introduce un destino y pulsa Traceroute.");
    for (QTableWidget* t : {out(), ret()}) {
        ASSERT_EQ(t->columnCount(), 6);
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(t->horizontalHeaderItem(c)->text(), QString(ui::HOP_HEADERS[c]));
        EXPECT_EQ(t->horizontalHeaderItem(5)->text(), "Descripción");
        EXPECT_TRUE(t->alternatingRowColors());
        EXPECT_TRUE(t->isSortingEnabled());
        EXPECT_NE(t->findChild<QAction*>("table_copy"), nullptr);
        EXPECT_NE(t->findChild<QAction*>("table_export_csv"), nullptr);
        EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_TRUE(t->horizontalHeader()->stretchLastSection());
    }
    auto* stack = child<ui::OsiStackWidget>("osi_widget");
    EXPECT_EQ(stack->minimumSize(), QSize(220, 300));
    EXPECT_TRUE(stack->layers().empty());
    auto* notes = child<QTextEdit>("osi_notes");
    EXPECT_TRUE(notes->isReadOnly());
    EXPECT_TRUE(QFontInfo(notes->font()).fixedPitch()) << notes->font().family().toStdString();
    EXPECT_EQ(notes->font().pointSize(), 8);
}

// The hop tables fill the column under the controls: no empty band below
// them, the status line right under the controls.
TEST_F(TracertTabTest, NoEmptyBandBelowTheTables) {
    tab->resize(1000, 700);
    tab->show();
    QTest::qWait(50);
    const QWidget* column = ret()->parentWidget();
    const int bottom = ret()->mapTo(column, QPoint(0, ret()->height())).y();
    EXPECT_GE(bottom, column->height() - 12) << bottom << " of " << column->height();
    const int under_controls = status()->mapTo(tab.get(), QPoint(0, 0)).y() -
                               run_btn()->mapTo(tab.get(), QPoint(0, run_btn()->height())).y();
    EXPECT_LT(under_controls, 20);
    // The stack asks for the width of its widest note once it has layers.
    auto* stack = child<ui::OsiStackWidget>("osi_widget");
    std::vector<tr::HopInfo> hops(12, hop(1, "10.0.0.1", 30.0, "transit"));
    stack->set_layers(tr::_build_osi_simulation(hops));
    const QFontMetrics fm(QFont("Segoe UI", ui::OsiStackWidget::metrics(300, 7).note_pt));
    EXPECT_GT(stack->sizeHint().width(),
              fm.horizontalAdvance("IP routing, TTL decrementado × 12 hops, ICMP echo/reply"));
}

#ifndef _WIN32

// The busy bar keeps its place while hidden: nothing below it moves when it shows.
TEST_F(TracertTabTest, ProgressBarShowingMovesNothing) {
    tab->resize(1100, 700);
    tab->show();
    QCoreApplication::processEvents();
    const int before = out()->mapTo(tab.get(), QPoint(0, 0)).y();
    child<QProgressBar>("progress")->show();
    tab->layout()->activate();
    QCoreApplication::processEvents();
    EXPECT_EQ(out()->mapTo(tab.get(), QPoint(0, 0)).y(), before);
    child<QProgressBar>("progress")->hide();
}

TEST_F(TracertTabTest, NativeTraceFillsTablesNotesAndSummary) {
    qvtest::FakeProgram tool("traceroute",
                             "sleep 0.3\n"
                             "echo 'Tracing route to 10.0.0.9 over a maximum of 30 hops'\n"
                             "echo '  1     2 ms     3 ms     4 ms  10.0.0.1'\n"
                             "echo '  2     *        *        *     Request timed out.'\n"
                             "echo '  3    25 ms    25 ms    25 ms  10.0.0.9'\n");
    child<QLineEdit>("target_edit")->setText("  10.0.0.9 ");
    child<QTextEdit>("osi_notes")->setPlainText("old notes");
    run_btn()->click();
    EXPECT_FALSE(run_btn()->isEnabled());
    EXPECT_FALSE(child<QProgressBar>("progress")->isHidden());
    EXPECT_EQ(status()->text(), "Trazando ruta a 10.0.0.9...");
    EXPECT_TRUE(child<QTextEdit>("osi_notes")->toPlainText().isEmpty());
    ASSERT_TRUE(wait_done());
    EXPECT_TRUE(child<QProgressBar>("progress")->isHidden());

    // The system tool's path: grey answering rows, red silent ones, green
    // for the destination; the summary says which tool traced and why.
    EXPECT_EQ(status()->text(),
              "Completado: 2/3 hops respondieron. Destino alcanzado. Se usó traceroute del "
              "sistema: sin la biblioteca de captura de paquetes.");
    ASSERT_EQ(out()->rowCount(), 3);
    const QStringList row0{"1", "10.0.0.1", "", "3.0", "L3", "L3 Network: router LAN / gateway"};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(out()->item(0, c)->text(), row0[c]);
        EXPECT_EQ(out()->item(0, c)->foreground().color(), QColor("#95A5A6"));
        EXPECT_EQ(out()->item(1, c)->foreground().color(), QColor("#E74C3C"));
    }
    EXPECT_EQ(out()->item(1, 1)->text(), "*");
    EXPECT_EQ(out()->item(1, 3)->text(), "*");
    EXPECT_EQ(out()->item(2, 3)->text(), "25.0");
    EXPECT_EQ(out()->item(2, 0)->foreground().color(), QColor("#27AE60"));

    ASSERT_EQ(ret()->rowCount(), 2);  // the silent hop has no return row
    EXPECT_EQ(ret()->item(0, 0)->text(), "3");
    EXPECT_EQ(ret()->item(0, 3)->text(), "22.5");
    EXPECT_EQ(ret()->item(1, 0)->text(), "1");
    EXPECT_EQ(ret()->item(1, 3)->text(), "2.7");

    EXPECT_EQ(child<QTextEdit>("osi_notes")->toPlainText(),
              "SIMULACIÓN DE PILA OSI — TRACEROUTE\n"
              "\n"
              "L7 ✓ Application: Solicitud iniciada desde Quorvel\n"
              "L6 · Presentation: No aplica (sin cifrado en UDP)\n"
              "L5 · Session: No aplica directamente en traceroute\n"
              "L4 ✓ Transport: Sondas UDP a puertos altos del destino\n"
              "L3 ✓ Network: IP routing, TTL decrementado × 3 hops, ICMP time-exceeded\n"
              "L2 · Data Link: Tramas Ethernet, resolución ARP en LAN\n"
              "L1 ✓ Physical: Transmisión física en cada segmento del camino");
    // The card of layer 4 names what traceroute sent: UDP, whatever was chosen.
    const auto& layers = child<ui::OsiStackWidget>("osi_widget")->layers();
    ASSERT_EQ(layers.size(), 7u);
    EXPECT_EQ(layers[3].note, "Sondas UDP a puertos altos del destino");
}

// A destination refused, or a tool that cannot trace, is an error in red
// in the status line, never "0/0 hops"; the next trace clears the colour.
TEST_F(TracertTabTest, RefusedDestinationOrFailedToolIsAnError) {
    const QString red = "color: #E74C3C;";
    {
        qvtest::FakeProgram tool("traceroute", "echo ' 1  10.0.0.1'\n");  // must never run
        child<QLineEdit>("target_edit")->setText("-n");
        run_btn()->click();
        ASSERT_TRUE(wait_done());
        EXPECT_EQ(status()->text(), "Destino no válido: -n");
        EXPECT_EQ(status()->styleSheet(), red);
        EXPECT_EQ(out()->rowCount(), 0);
        EXPECT_EQ(ret()->rowCount(), 0);
    }
    {
        qvtest::FakeProgram tool("traceroute",
                                 "echo 'socket: Operation not permitted' >&2\n"
                                 "exit 2\n");
        child<QLineEdit>("target_edit")->setText("10.0.0.9");
        run_btn()->click();
        EXPECT_EQ(status()->styleSheet(), "");
        ASSERT_TRUE(wait_done());
        EXPECT_EQ(status()->text(),
                  "traceroute terminó con el código 2: socket: Operation not permitted");
        EXPECT_EQ(status()->styleSheet(), red);
    }
}

// Closing the tab mid-trace stops the tool: nothing is left running.
TEST_F(TracertTabTest, ClosingTheTabWhileATraceRunsLeavesNothingRunning) {
    qvtest::FakeProgram tool("traceroute", "sleep 30\necho ' 1  10.0.0.1'\n");
    target()->setText("10.0.0.9");
    run_btn()->click();
    EXPECT_EQ(ui::Launcher::instance().running_count(), 1);
    QTest::qWait(100);
    tab.reset();
    EXPECT_TRUE(
        qvtest::wait_until([] { return ui::Launcher::instance().running_count() == 0; }, 1500));
}

// The trace runs off the window's thread, shows the hop it reached, and
// "Detener" ends it with the hops so far.
TEST_F(TracertTabTest, TraceStopsWithTheHopsSoFar) {
    qvtest::FakeProgram tool("traceroute",
                             "echo ' 1  10.0.0.1  1.0 ms'\n"
                             "echo ' 2  10.0.0.2  2.0 ms'\n"
                             "sleep 30\n"
                             "echo ' 3  10.0.0.9  3.0 ms'\n");
    target()->setText("10.0.0.9");
    qvtest::TurnProbe probe;
    run_btn()->click();
    EXPECT_TRUE(stop_btn()->isEnabled());
    EXPECT_FALSE(ping_btn()->isEnabled());
    QTest::qWait(600);  // the two first lines are out
    const qint64 took = stop_and_time();
    probe.stop();
    ASSERT_GE(took, 0) << "still running 1.5 s after Detener";
    std::cout << "[ measure ] trace stopped in " << took << " ms, longest turn "
              << probe.longest_ms() << " ms\n";
    EXPECT_LT(probe.longest_ms(), qvtest::kHeldTurnMs);
    EXPECT_EQ(status()->text(), "Detenido por el usuario: 2 hops trazados, 2 respondieron.");
    EXPECT_EQ(qvtest::column_texts(out(), 1), (QStringList{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(ret()->rowCount(), 2);
    EXPECT_FALSE(stop_btn()->isEnabled());
    EXPECT_TRUE(child<QProgressBar>("progress")->isHidden());
}

// A real trace to the loopback, by the system tool and (with the rights) by
// crafted probes: the window keeps turning, the hop reached is shown.
TEST_F(TracertTabTest, TraceToLoopbackKeepsTheWindowTurning) {
    struct Case {
        const char* what;
        bool packets;
    };
    const Case cases[] = {{"system tool", false}, {"crafted probes", true}};
    for (const Case& c : cases) {
        if (c.packets && !(driver_ && tr::sys::raw_sockets_allowed())) {
            std::cout << "[ skipped ] crafted probes: no packet library or no raw sockets\n";
            continue;
        }
        tr::PACKET_DRIVER_AVAILABLE = c.packets;
        target()->setText("127.0.0.1");
        const qint64 longest = qvtest::longest_turn_during(
            [&] { run_btn()->click(); }, [&] { return run_btn()->isEnabled(); }, 15000);
        ASSERT_TRUE(run_btn()->isEnabled()) << c.what;
        std::cout << "[ measure ] trace to 127.0.0.1 (" << c.what << "): longest turn " << longest
                  << " ms\n";
        EXPECT_LT(longest, qvtest::kHeldTurnMs) << c.what;
        EXPECT_TRUE(
            status()->text().startsWith("Completado: 1/1 hops respondieron. Destino "
                                        "alcanzado."))
            << c.what << ": " << status()->text().toStdString();
    }
}

// The ping series runs off the window's thread, counts its echoes, and
// "Detener" ends it between (or during) echoes.
TEST_F(TracertTabTest, PingSeriesOffTheWindowAndStoppable) {
    target()->setText("127.0.0.1");
    {
        qvtest::FakeProgram ping("ping", "sleep 0.2\necho 'time=0.5 ms'\n");
        const qint64 longest = qvtest::longest_turn_during(
            [&] { ping_btn()->click(); }, [&] { return run_btn()->isEnabled(); }, 15000);
        std::cout << "[ measure ] ping series of 4: longest turn " << longest << " ms\n";
        EXPECT_LT(longest, qvtest::kHeldTurnMs);
        const QString s = status()->text();
        EXPECT_TRUE(s.startsWith("Ping 127.0.0.1: avg=")) << s.toStdString();
        EXPECT_TRUE(s.endsWith("ms  perdidos=0/4")) << s.toStdString();
    }
    {
        // A silent host: each echo waits its full time.
        qvtest::FakeProgram ping("ping", "sleep 30\nexit 1\n");
        qvtest::TurnProbe probe;
        ping_btn()->click();
        EXPECT_FALSE(run_btn()->isEnabled());
        EXPECT_TRUE(
            qvtest::wait_until([&] { return status()->text().endsWith("Ping 0 / 4"); }, 1000))
            << status()->text().toStdString();
        QTest::qWait(300);
        const qint64 took = stop_and_time();
        probe.stop();
        ASSERT_GE(took, 0) << "still running 1.5 s after Detener";
        std::cout << "[ measure ] ping series stopped in " << took << " ms, longest turn "
                  << probe.longest_ms() << " ms\n";
        EXPECT_LT(probe.longest_ms(), qvtest::kHeldTurnMs);
        EXPECT_EQ(status()->text(), "Ping a 127.0.0.1 detenido por el usuario tras 0/4 ecos.");
    }
}

TEST_F(TracertTabTest, PingSeriesThroughTheSystemPing) {
    target()->setText("127.0.0.1");
    {
        qvtest::FakeProgram ping("ping", "exit 1\n");
        ping_btn()->click();
        ASSERT_TRUE(wait_done());
        EXPECT_EQ(status()->text(), "Ping a 127.0.0.1: sin respuesta.");
    }
}

// Enter in "Destino:" runs the trace.
TEST_F(TracertTabTest, EnterInDestinationRunsTheTrace) {
    qvtest::FakeProgram tool("traceroute", "echo ' 1  10.0.0.9  1.0 ms'\n");
    target()->setText("10.0.0.9");
    QTest::keyClick(target(), Qt::Key_Return);
    EXPECT_FALSE(run_btn()->isEnabled());
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(out()->rowCount(), 1);
}

#endif

TEST_F(TracertTabTest, EmptyDestinationDoesNothing) {
    child<QLineEdit>("target_edit")->setText("   ");
    run_btn()->click();
    child<QPushButton>("ping_btn")->click();
    EXPECT_TRUE(run_btn()->isEnabled());
    EXPECT_EQ(status()->text(), "Introduce un destino y pulsa Traceroute.");
}

TEST_F(TracertTabTest, PacketPathRowsAndSummary) {
    std::vector<tr::HopInfo> hops{hop(1, "10.88.1.1", 0.4, "transit"),
                                  hop(2, "*", nullopt, "timeout"),
                                  hop(3, "10.88.4.2", 3.0, "reached")};
    // The first hop's MAC is known: the one hop that may be a switch.
    tr::_annotate_osi(hops, [](const std::string& ip) {
        return ip == "10.88.1.1" ? std::string("02:88:01:00:00:01") : std::string();
    });
    for (const auto& h : hops) tab->_add_hop_out(h);
    tab->_done(hops, tr::build_return_path(hops), tr::_build_osi_simulation(hops));
    EXPECT_EQ(status()->text(), "Completado: 2/3 hops respondieron. Destino alcanzado.");
    const char* colors[] = {"#3498DB", "#E74C3C", "#27AE60"};
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(out()->item(r, 0)->foreground().color(), QColor(colors[r])) << r;
    EXPECT_EQ(out()->item(0, 4)->text(), "L2");
    ASSERT_EQ(ret()->rowCount(), 2);
    EXPECT_EQ(ret()->item(0, 0)->foreground().color(), QColor("#27AE60"));
    EXPECT_EQ(ret()->item(1, 3)->text(), "0.4");  // 0.36

    // A hop that answered never shows "*", even without a time.
    std::vector<tr::HopInfo> quiet{hop(1, "10.88.1.1", nullopt, "ok"),
                                   hop(2, "10.88.4.2", 0.0, "reached")};
    tr::_annotate_osi(quiet);
    tab->_done(quiet, tr::build_return_path(quiet), tr::_build_osi_simulation(quiet));
    ASSERT_EQ(ret()->rowCount(), 2);
    EXPECT_EQ(ret()->item(0, 3)->text(), "0.0");
    EXPECT_EQ(ret()->item(1, 3)->text(), "");

    EXPECT_EQ(ui::hop_color("ok"), "#95A5A6");
    EXPECT_EQ(ui::hop_color(""), "#AAAAAA");
    EXPECT_EQ(ui::hop_color("weird"), "#AAAAAA");
}

// Hops, latencies and addresses sort by value; "*" goes last. "Copiar" and
// the CSV export give the rows as shown.
TEST_F(TracertTabTest, HopTableSortsByMeaningCopiesAndExports) {
    std::vector<tr::HopInfo> hops{
        hop(2, "10.0.0.10", 12.0, "transit"), hop(10, "10.0.0.9", 0.4, "transit"),
        hop(3, "*", nullopt, "timeout"), hop(1, "9.0.0.1", 3.0, "transit")};
    tr::_annotate_osi(hops);
    for (const auto& h : hops) tab->_add_hop_out(h);
    EXPECT_EQ(qvtest::column_texts(out(), 0), (QStringList{"1", "2", "3", "10"}));
    struct Case {
        int column;
        QStringList want;
    };
    const Case cases[] = {
        {3, {"0.4", "3.0", "12.0", "*"}},
        {1, {"9.0.0.1", "10.0.0.9", "10.0.0.10", "*"}},
    };
    for (const Case& c : cases) {
        out()->sortByColumn(c.column, Qt::AscendingOrder);
        EXPECT_EQ(qvtest::column_texts(out(), c.column), c.want) << c.column;
    }
    out()->sortByColumn(0, Qt::AscendingOrder);
    out()->selectRow(1);
    EXPECT_EQ(ui::selected_rows_text(*out()),
              "2\t10.0.0.10\t\t12.0\tL3\tL3 Network: router LAN / gateway\n");
    out()->findChild<QAction*>("table_copy")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), ui::selected_rows_text(*out()));

    qvtest::TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "trayecto.csv").string());
    ASSERT_EQ(ui::write_csv(path, *out()), "");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));  // the UTF-8 mark spreadsheets look for
    const QString csv = QString::fromUtf8(bytes.mid(3));
    const QStringList lines = csv.split("\r\n");
    ASSERT_EQ(lines.size(), 6) << csv.toStdString();  // header, four rows, final empty
    EXPECT_EQ(lines[0], "Hop,IP,Hostname,RTT (ms),L.OSI,Descripción");
    EXPECT_EQ(lines[3], "3,*,,*,L3,L3 Network: hop sin respuesta (filtrado o caído)");
    EXPECT_EQ(lines[4], "10,10.0.0.9,,0.4,L3,L3 Network: router LAN / gateway");
}

TEST(TracertPingSummary, Lines) {
    qvtest::qt_app();
    using R = tr::PingResult;
    struct Case {
        std::vector<R> results;
        const char* want;
    };
    const Case cases[] = {
        {{{"h", 10.2, "ok"}, {"h", 11.0, "ok"}, {"h", 12.3, "ok"}, {"h", nullopt, "timeout"}},
         "Ping h: avg=11.2ms  min=10.2ms  max=12.3ms  perdidos=1/4"},
        // Ended by an error after two answers: one lost, not two.
        {{{"h", 1.0, "ok"}, {"h", 2.0, "ok"}, {"h", nullopt, "'ping' no terminó en 5 s"}},
         "Ping h: avg=1.5ms  min=1.0ms  max=2.0ms  perdidos=1/4"},
        {{{"h", 11.25, "ok"}, {"h", 11.25, "ok"}, {"h", 11.25, "ok"}, {"h", 11.25, "ok"}},
         "Ping h: avg=11.2ms  min=11.2ms  max=11.2ms  perdidos=0/4"},
        {{{"h", nullopt, "timeout"}, {"h", nullopt, "timeout"}}, "Ping a h: sin respuesta."},
        {{{"h", nullopt, "Name or service not known"}}, "Ping a h: sin respuesta."},
        {{}, "Ping a h: sin respuesta."},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::ping_summary("h", c.results), c.want);
}

TEST(OsiStack, BandsFontsAndNoteCut) {
    struct Case {
        int height;
        int band, title, note;
    };
    const Case cases[] = {
        {300, 42, 11, 9}, {700, 100, 28, 22}, {100, 20, 7, 7},  // never below 20 px / 7 pt
    };
    for (const Case& c : cases) {
        const auto m = ui::OsiStackWidget::metrics(c.height, 7);
        EXPECT_EQ(m.band, c.band) << c.height;
        EXPECT_EQ(m.title_pt, c.title) << c.height;
        EXPECT_EQ(m.note_pt, c.note) << c.height;
    }
    std::vector<tr::HopInfo> hops(30, hop(1, "10.0.0.1", 30.0, "transit"));
    const auto layers = tr::_build_osi_simulation(hops);
    EXPECT_EQ(ui::OsiStackWidget::note_cut(layers[6].note),
              "Transmisión física en cada segmento de");
    EXPECT_EQ(ui::OsiStackWidget::note_cut(layers[4].note),
              "IP routing, TTL decrementado × 30 hops");
    EXPECT_EQ(ui::OsiStackWidget::note_cut("corta"), "corta");
    EXPECT_EQ(ui::OsiStackWidget::note_cut(""), "");
}

TEST(OsiStack, DrawsOneBandPerLayerInItsColour) {
    qvtest::qt_app();
    ui::OsiStackWidget w;
    w.resize(220, 300);
    std::vector<tr::HopInfo> hops{hop(1, "10.0.0.1", 0.5, "transit")};
    tr::_annotate_osi(hops, [](const std::string&) { return std::string("02:00:00:00:00:01"); });
    w.set_layers(tr::_build_osi_simulation(hops));
    const QImage img = w.grab().toImage();
    // The right end of each band is clear of its text.
    const char* fills[] = {"#E74C3C", ui::INACTIVE, ui::INACTIVE, "#27AE60",
                           "#3498DB", "#9B59B6",    "#1ABC9C"};
    for (int i = 0; i < 7; ++i) {
        const QColor got =
            img.pixelColor(img.width() * 210 / 220, (i * 42 + 21) * img.height() / 300);
        EXPECT_EQ(got.name(), QColor(fills[i]).name()) << "band " << i;
    }
}

// Every worker's run goes through run_guarded: an engine's exception becomes
// the text its tab shows and never leaves the worker's thread.
TEST(WorkerFault, BecomesTheWorkersErrorText) {
    struct Case {
        const char* what;
        std::function<void()> work;
        QStringList reports;
    };
    const Case cases[] = {
        {"no fault", [] {}, {}},
        {"standard exception", [] { throw std::out_of_range("stod"); }, {"Error inesperado: stod"}},
        {"anything else", [] { throw 7; }, {"Error inesperado."}},
    };
    for (const Case& c : cases) {
        QStringList reports;
        EXPECT_NO_THROW(ui::run_guarded(c.work, [&](const QString& t) { reports << t; }));
        EXPECT_EQ(reports, c.reports) << c.what;
    }
}

}  // namespace
