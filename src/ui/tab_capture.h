#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <memory>
#include <optional>
#include <string>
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

    // The column that names each packet's interface; shown only while the
    // table holds a capture of every interface at once.
    static constexpr int kIfaceColumn = 8;

    // Records in arrival order: packets become rows, an error notice goes to
    // the status line. While the view is paused packets are held back (the
    // newest kMaxRows of them) instead of shown.
    void on_packets(const std::vector<core::capture::CaptureRecord>& records);
    void _on_packet(const core::capture::CaptureRecord& record) { on_packets({record}); }

    // The file the next captures also write every frame to; empty: none
    // (the last capture is then kept in a temporary file of the engine's).
    void set_output_path(const QString& path);
    QString output_path() const { return output_path_; }
    // Reads a saved capture into the table, the counters and the detail as a
    // live capture would, off the window's thread; "⏹ Detener" stops it.
    void open_capture(const QString& path);
    // Writes the frames of the last capture to `path`, off the window's thread.
    void save_capture(const QString& path);
    bool view_paused() const { return paused_; }

  public slots:
    void _start_capture();
    void _stop_capture();
    void _clear();
    void _choose_output();
    void _open_capture_dialog();
    void _save_capture_dialog();
    void _set_paused(bool paused);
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
    void drain_file(const std::shared_ptr<RecordQueue>& queue);
    void add_rows(std::vector<const core::capture::PacketInfo*> packets);
    void show_interface_column(bool shown);
    void file_read_finished(JobEnd end, const QString& error, const QString& path);
    void set_busy(bool busy);
    void show_stats(const core::capture::Stats& stats);
    void capture_failed(const QString& error);
    // The status line says when the capture's file stopped growing.
    void show_file_problem();
    // False, saying why in the status line, where capture files cannot be read.
    bool files_can_be_opened();
    // "Filtro aplicado: …" for the last file read, empty without a filter.
    QString filter_note() const;
    void log_line(const QString& text, const QString& color = {});
    void promisc_finished(JobEnd end, const QString& error);
    void show_suspects(const QStringList& suspects);

    std::vector<core::InterfaceInfo> _ifaces;
    std::vector<core::InterfaceInfo> _promisc_ifaces;
    QPointer<Job> capture_job_;
    std::shared_ptr<CaptureSession> session_;  // the current capture, kept after it stops
    QPointer<Job> file_job_;                   // reading a saved capture
    QPointer<Job> save_job_;
    // The counters of the last file read, shown instead of a capture's
    // until the next capture starts.
    std::optional<core::capture::Stats> file_stats_;
    std::optional<std::string> file_error_;  // why the last file read stopped short
    QString file_filter_;                    // the filter the last file read applied
    long long file_frames_ = 0;              // frames of that file read, filtered out or not
    QString output_path_;
    bool paused_ = false;
    std::deque<core::capture::PacketInfo> held_;  // arrived while paused, newest last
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
    QPushButton* save_to_btn = nullptr;
    QLabel* save_to_label = nullptr;
    QPushButton* save_to_clear_btn = nullptr;
    QPushButton* open_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* pause_btn = nullptr;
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
