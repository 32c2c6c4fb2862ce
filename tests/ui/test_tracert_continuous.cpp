// "Continuo" in the Tracert tab: the destination traced every second through
// a stand-in traceroute whose second hop answers every other probe while the
// destination answers all: that hop rate-limits, it does not lose.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "core/tracert.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "support/test_support.h"
#include "ui/main_window.h"
#include "ui/tab_tracert.h"
#include "ui/tracert_continuous.h"
#include "ui/worker.h"

namespace {

namespace tr = core::tracert;

class TracertContinuousTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qvtest::qt_app();
        saved_ = tr::PACKET_DRIVER_AVAILABLE;
        tr::PACKET_DRIVER_AVAILABLE = false;  // the stand-in tool, nothing sent
        tab_ = std::make_unique<ui::TracertTab>();
    }
    void TearDown() override {
        tab_.reset();
        QTRY_VERIFY_WITH_TIMEOUT(ui::Launcher::instance().running_count() == 0, 20000);
        tr::PACKET_DRIVER_AVAILABLE = saved_;
    }
    template <typename T>
    T* child(const char* name) {
        return qvtest::child<T>(*tab_, name);
    }
    QString cell(int row, int col) {
        return child<QTableWidget>("stats_table")->item(row, col)->text();
    }

    bool saved_ = false;
    qvtest::TempDir dir_;
    std::unique_ptr<ui::TracertTab> tab_;
};

#ifndef _WIN32
TEST_F(TracertContinuousTest, LiveStatisticsTellRateLimitingFromLossAndStop) {
    const std::string counter = (dir_ / "rounds").string();
    qvtest::FakeProgram tool(
        "traceroute",
        "n=$(cat '" + counter + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + counter +
            "'\n"
            "echo '  1     1 ms     1 ms     1 ms  10.0.0.1'\n"
            "if [ $((n % 2)) = 1 ]; then echo '  2     *        *        *     Request timed "
            "out.'\n"
            "else echo '  2     5 ms     5 ms     5 ms  10.0.0.2'; fi\n"
            "echo '  3     9 ms     9 ms     9 ms  10.0.0.9'\n");
    child<QLineEdit>("target_edit")->setText("10.0.0.9");
    auto* button = child<QPushButton>("continuous_btn");
    EXPECT_EQ(button->text(), "🔁  Continuo");
    auto* pane = tab_->findChild<ui::ContinuousTraceWidget*>();
    ASSERT_TRUE(pane);
    EXPECT_TRUE(pane->isHidden());
    button->click();
    EXPECT_TRUE(button->isChecked());
    EXPECT_FALSE(pane->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(pane->stats().rounds() >= 4, 20000);

    button->click();  // off: the run ends, the figures stay
    QTRY_VERIFY_WITH_TIMEOUT(!pane->running(), 5000);
    QCoreApplication::sendPostedEvents();
    const int rounds = int(pane->stats().rounds());
    EXPECT_EQ(child<QLabel>("continuous_status")->text(),
              QString("⏹ Continuo detenido tras %1 rondas.").arg(rounds));
    EXPECT_FALSE(button->isChecked());

    auto* table = child<QTableWidget>("stats_table");
    QStringList headers;
    for (int c = 0; c < table->columnCount(); ++c)
        headers << table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, ui::ContinuousTraceWidget::HEADERS);
    ASSERT_EQ(table->rowCount(), 3);
    const int lost = (rounds + 1) / 2;  // the odd rounds
    EXPECT_EQ(cell(1, 2), QString::fromStdString(tr::format1(100.0 * lost / rounds)));
    EXPECT_EQ(cell(1, 3), QString::number(rounds));
    EXPECT_EQ(cell(1, 9), "limita ICMP");
    for (int row : {0, 2}) {
        EXPECT_EQ(cell(row, 2), "0.0");
        EXPECT_EQ(cell(row, 9), "");
    }
    EXPECT_EQ(cell(2, 1), "10.0.0.9");
    EXPECT_EQ(cell(2, 6), "9.0");  // best
    EXPECT_EQ(cell(2, 8), "0.0");  // no deviation

    // The chart of the selected hop draws.
    table->selectRow(1);
    auto* chart = tab_->findChild<QWidget*>("latency_chart");
    ASSERT_TRUE(chart);
    EXPECT_FALSE(chart->grab().isNull());

    // The statistics as CSV.
    const QString path = QString::fromStdString((dir_ / "stats.csv").string());
    EXPECT_EQ(pane->export_csv(path), "");
    const std::string csv = qvtest::read_file(path.toStdString());
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF"
                        "Hop,IP,Pérdida %,Enviados,Último,Medio,Mejor,Peor,Desv.,Nota\r\n",
                        0),
              0u);
    EXPECT_NE(csv.find(",limita ICMP\r\n"), std::string::npos);
}
#endif

// At the common window size the statistics table shows several hops whole,
// with no row numbers, and the chart's axis labels keep every digit however
// long the top value is.
TEST_F(TracertContinuousTest, StatisticsTableRoomyAndChartLabelsWhole) {
    auto* pane = tab_->findChild<ui::ContinuousTraceWidget*>();
    ASSERT_TRUE(pane);
    pane->show();
    tab_->setStyleSheet(ui::DARK_STYLE);  // the window's, with its row heights
    tab_->resize(1270, 700);              // the tab in a 1280x800 window
    tab_->show();
    QApplication::processEvents();
    auto* table = child<QTableWidget>("stats_table");
    EXPECT_TRUE(table->verticalHeader()->isHidden());
    for (QWidget* w : tab_->findChildren<QWidget*>()) {  // nothing squeezed under its minimum
        if (!w->isVisible()) continue;
        EXPECT_GE(w->height(), w->minimumHeight()) << w->objectName().toStdString();
    }
    EXPECT_GE(table->viewport()->height(), 5 * table->verticalHeader()->defaultSectionSize());

    auto* chart = static_cast<ui::LatencyChartWidget*>(tab_->findChild<QWidget*>("latency_chart"));
    ASSERT_TRUE(chart);
    chart->resize(600, 120);
    const QColor background("#1B2631");
    for (double worst : {14.9, 1234.5, 98765.4}) {
        chart->set_samples(2, {{1, 10.0}, {2, std::nullopt}, {3, worst}});
        const QImage image = chart->grab().toImage();
        int inked = 0;  // glyphs cut at the left edge leave ink in its first columns
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < 2; ++x) inked += image.pixelColor(x, y) != background;
        EXPECT_EQ(inked, 0) << worst;
    }
}

TEST_F(TracertContinuousTest, NoDestinationNoRun) {
    auto* button = child<QPushButton>("continuous_btn");
    button->click();
    EXPECT_FALSE(button->isChecked());
    child<QLineEdit>("target_edit")->setText("-x");
    button->click();
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(child<QLabel>("status_lbl")->text(), "Destino no válido: -x");
    EXPECT_EQ(ui::Launcher::instance().running_count(), 0);
}

}  // namespace
