#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

#include "core/capture.h"
#include "core/scanner.h"
#include "ui/capture_workers.h"
#include "ui/worker.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTextEdit;

namespace ui {

// Colour of the Proto cell by protocol text.
QString proto_color(const QString& proto);

// The detector's explanation: the frame it really sends.
QString promisc_explanation();

extern const QStringList CAP_HEADERS;

class CaptureTab final : public QWidget {
    Q_OBJECT

  public:
    explicit CaptureTab(QWidget* parent = nullptr);
    ~CaptureTab() override;

    // The table keeps at most this many rows, the newest at the bottom.
    static constexpr int kMaxRows = 2001;

    // Records in arrival order: packets become rows, an error notice goes to
    // the status line.
    void on_packets(const std::vector<core::capture::CaptureRecord>& records);
    void _on_packet(const core::capture::CaptureRecord& record) { on_packets({record}); }

  public slots:
    void _start_capture();
    void _stop_capture();
    void _clear();
    void _show_detail();
    void _update_stats();
    void _start_promisc();
    void _stop_promisc();
    void _promisc_event(const QString& event, const QString& ip, const QVariant& extra);
    void _promisc_done(const QStringList& suspects);
    // The detection was stopped after `probed` of `total` probes.
    void _promisc_stopped(const QStringList& suspects, qint64 probed, qint64 total);
    void _block_promisc_ip();

  private:
    QWidget* build_capture_pane();
    QWidget* build_promisc_pane();
    void drain(const std::shared_ptr<CaptureSession>& session);
    void capture_failed(const QString& error);
    void log_line(const QString& text, const QString& color = {});
    void promisc_finished(JobEnd end, const QString& error);
    void show_suspects(const QStringList& suspects);

    std::vector<core::InterfaceInfo> _ifaces;
    std::vector<core::InterfaceInfo> _promisc_ifaces;
    QPointer<Job> capture_job_;
    std::shared_ptr<CaptureSession> session_;  // the current capture, kept after it stops
    QPointer<Job> promisc_job_;
    QPointer<Job> block_job_;
    QStringList promisc_suspects_;  // heard so far by the current detection
    qint64 promisc_probed_ = 0;
    qint64 promisc_total_ = 0;
    QMap<QString, QLabel*> stat_labels;
    QTimer* _stats_timer = nullptr;

    QComboBox* iface_combo = nullptr;
    QLineEdit* filter_edit = nullptr;
    QPushButton* start_cap_btn = nullptr;
    QPushButton* stop_cap_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QLabel* cap_status = nullptr;
    QTableWidget* pkt_table = nullptr;
    QTextEdit* pkt_detail = nullptr;
    QLineEdit* promisc_net_edit = nullptr;
    QComboBox* promisc_iface_combo = nullptr;
    QPushButton* promisc_start_btn = nullptr;
    QPushButton* promisc_stop_btn = nullptr;
    QProgressBar* promisc_progress = nullptr;
    QLabel* promisc_status = nullptr;
    QString promisc_error_;  // the current detection's error, empty while it goes well
    QListWidget* promisc_log = nullptr;
    QListWidget* suspected_list = nullptr;
    QPushButton* block_promisc_btn = nullptr;
};

}  // namespace ui
