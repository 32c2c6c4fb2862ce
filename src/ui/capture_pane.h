#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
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
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTextEdit;
class QTimer;

namespace ui {

class ElidedLabel;
class StatusLine;

// Colour of the Proto cell by protocol text.
QString proto_color(const QString& proto);

extern const QStringList CAP_HEADERS;

// The packet capture: its controls, the live table, one packet's detail and
// the counters; also reads and writes capture files.
class CapturePane final : public QWidget {
    Q_OBJECT

  public:
    explicit CapturePane(const std::vector<core::InterfaceInfo>& ifaces, QWidget* parent = nullptr);
    ~CapturePane() override;

    // The table keeps at most this many rows, the newest at the bottom.
    static constexpr int kMaxRows = 2001;

    // The column that names each packet's interface; shown only while the
    // table holds a capture of every interface at once.
    static constexpr int kIfaceColumn = 8;

    // Records in arrival order: packets become rows, an error notice goes to
    // the status line. While the view is paused packets are held back (the
    // newest kMaxRows of them) instead of shown.
    void on_packets(const std::vector<core::capture::CaptureRecord>& records);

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

  private:
    QHBoxLayout* make_capture_row(const std::vector<core::InterfaceInfo>& ifaces);
    QHBoxLayout* make_action_row();
    QHBoxLayout* make_file_row();
    StatusLine* make_status_line();
    QLabel* make_driver_hint();
    QTableWidget* make_packet_table();
    QTextEdit* make_detail();
    QGroupBox* make_stats_box();
    void connect_controls();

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
    QMap<QString, QLabel*> stat_labels_;
    QTimer* stats_timer_ = nullptr;

    QComboBox* iface_combo_ = nullptr;
    QLineEdit* filter_edit_ = nullptr;
    QPushButton* start_btn_ = nullptr;
    QPushButton* stop_btn_ = nullptr;
    QPushButton* clear_btn_ = nullptr;
    QPushButton* save_to_btn_ = nullptr;
    ElidedLabel* save_to_label_ = nullptr;
    QPushButton* save_to_clear_btn_ = nullptr;
    QPushButton* open_btn_ = nullptr;
    QPushButton* save_btn_ = nullptr;
    QPushButton* pause_btn_ = nullptr;
    StatusLine* status_ = nullptr;
    QTableWidget* table_ = nullptr;
    QTextEdit* detail_ = nullptr;
};

}  // namespace ui
