#pragma once

#include <QFrame>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

#include "core/tracert.h"
#include "ui/worker.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTextEdit;

Q_DECLARE_METATYPE(core::tracert::HopInfo)
Q_DECLARE_METATYPE(std::vector<core::tracert::HopInfo>)
Q_DECLARE_METATYPE(std::vector<core::tracert::OsiLayerInfo>)

namespace ui {

class ContinuousTraceWidget;

class StatusLine;

// Column headers of both hop tables.
extern const char* const HOP_HEADERS[6];

// Text colour of a hop row by status; anything else is "#AAAAAA".
QString hop_color(const std::string& status);

// Fill of an active layer in the stack drawing; INACTIVE otherwise.
QString layer_color(int layer, bool active);
extern const char* const INACTIVE;

// The one-line result of a ping series of four for the status label.
QString ping_summary(const QString& target, const std::vector<core::tracert::PingResult>& results);

// The notes panel text for a finished trace.
QString osi_notes_text(const std::vector<core::tracert::OsiLayerInfo>& layers);

// The status line of a trace stopped by the user, with the hops so far.
QString stopped_trace_text(const std::vector<core::tracert::HopInfo>& outbound);

// The status line of a ping series stopped by the user after `results`.
QString stopped_ping_text(const QString& target,
                          const std::vector<core::tracert::PingResult>& results, int count);

// The seven-layer stack of the last trace, one band per layer.
class OsiStackWidget final : public QFrame {
    Q_OBJECT

  public:
    explicit OsiStackWidget(QWidget* parent = nullptr);

    void set_layers(const std::vector<core::tracert::OsiLayerInfo>& layers);
    const std::vector<core::tracert::OsiLayerInfo>& layers() const { return layers_; }

    struct Metrics {
        int band = 0;      // pixels per layer
        int title_pt = 0;  // point size of "L7 Application"
        int note_pt = 0;   // point size of the note
    };
    static Metrics metrics(int height, int layer_count);

    // What fits of a note in its band: the first 38 characters.
    static QString note_cut(const std::string& note);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    // A band's full name, description and note, for text elided in the drawing.
    bool event(QEvent* event) override;

  private:
    std::vector<core::tracert::OsiLayerInfo> layers_;
};

class TracertTab final : public QWidget {
    Q_OBJECT

  public:
    explicit TracertTab(QWidget* parent = nullptr);
    ~TracertTab() override;

  public slots:
    void _run();
    void _ping();
    void _add_hop_out(const core::tracert::HopInfo& hop);
    void _done(const std::vector<core::tracert::HopInfo>& outbound,
               const std::vector<core::tracert::HopInfo>& return_hops,
               const std::vector<core::tracert::OsiLayerInfo>& layers,
               const QString& note = QString());
    void _failed(const QString& text);
    // A trace stopped by the user: the hops so far, their return and stack.
    void _stopped(const core::tracert::TraceResult& result);
    // Stops the trace or the ping series that runs.
    void _stop();
    // "Continuo" switched on (the destination traced every second) or off.
    void _toggle_continuous(bool on);

  private:
    // Buttons as they are while a job runs (or not).
    void _set_busy(bool busy);
    void _watch_job(const QString& running);
    QHBoxLayout* make_controls();
    QWidget* make_paths();
    QWidget* make_osi_side();
    QTableWidget* _make_hop_table();
    static void _fill_hop_row(QTableWidget* table, const core::tracert::HopInfo& hop);

    QLineEdit* target_edit_;
    QComboBox* proto_combo_;
    QSpinBox* hops_spin_;
    QSpinBox* timeout_spin_;
    QPushButton* run_btn_;
    QPushButton* ping_btn_;
    QPushButton* stop_btn_;
    QPushButton* continuous_btn_ = nullptr;
    ContinuousTraceWidget* continuous_ = nullptr;
    QProgressBar* progress_;
    StatusLine* status_lbl_;
    QTableWidget* out_table_;
    QTableWidget* ret_table_;
    OsiStackWidget* osi_widget_;
    QTextEdit* osi_notes_;

    QPointer<Job> job_;
};

}  // namespace ui
