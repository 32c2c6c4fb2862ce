#pragma once

#include <QGroupBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <deque>

#include "core/tracert/path_stats.h"

class QPushButton;
class QTableWidget;

namespace ui {

class Job;
class StatusLine;

// The latency of one hop over its recent probes: answers as a line, lost
// probes as red marks along the bottom.
class LatencyChartWidget final : public QWidget {
  public:
    explicit LatencyChartWidget(QWidget* parent = nullptr);
    void set_samples(int hop, const std::deque<core::tracert::HopSample>& samples);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int hop_ = 0;
    std::deque<core::tracert::HopSample> samples_;
};

// "Continuo": the destination traced once a second until stopped, with
// per-hop statistics updated live, the chart of the selected hop and the
// statistics' export.
class ContinuousTraceWidget final : public QGroupBox {
    Q_OBJECT

  public:
    static const QStringList HEADERS;

    explicit ContinuousTraceWidget(QWidget* parent = nullptr);
    ~ContinuousTraceWidget() override;

    void start(const QString& target, int max_hops, int timeout, const QString& proto);
    // Ends within a second; the statistics stay.
    void stop();
    bool running() const;
    const core::tracert::PathStats& stats() const { return stats_; }
    // The statistics as CSV to `path`, replacing it whole; empty on success.
    QString export_csv(const QString& path) const;

  signals:
    // The run ended (stopped, or failed) with this text for the status line.
    void ended(const QString& text);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void add_round(const std::vector<core::tracert::HopInfo>& hops);
    void refresh_table();
    void refresh_chart();
    void ask_export();

    core::tracert::PathStats stats_;
    QTableWidget* table_ = nullptr;
    LatencyChartWidget* chart_ = nullptr;
    QPushButton* export_btn_ = nullptr;
    StatusLine* status_ = nullptr;
    QPointer<Job> job_;
    quint64 generation_ = 0;
};

}  // namespace ui
