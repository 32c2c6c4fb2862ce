#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <vector>

#include "core/capture.h"
#include "ui/capture_pane.h"
#include "ui/promisc_pane.h"

namespace ui {

// The capture and the promiscuous-mode detector side by side.
class CaptureTab final : public QWidget {
    Q_OBJECT

  public:
    explicit CaptureTab(QWidget* parent = nullptr);

    static constexpr int kMaxRows = CapturePane::kMaxRows;
    static constexpr int kIfaceColumn = CapturePane::kIfaceColumn;

    CapturePane* capture() const { return capture_; }
    PromiscPane* promisc() const { return promisc_; }

    // The capture pane's own, reached through the tab.
    void on_packets(const std::vector<core::capture::CaptureRecord>& records) {
        capture_->on_packets(records);
    }
    void _on_packet(const core::capture::CaptureRecord& record) { on_packets({record}); }
    void set_output_path(const QString& path) { capture_->set_output_path(path); }
    QString output_path() const { return capture_->output_path(); }
    void open_capture(const QString& path) { capture_->open_capture(path); }
    void save_capture(const QString& path) { capture_->save_capture(path); }
    bool view_paused() const { return capture_->view_paused(); }
    void _update_stats() { capture_->_update_stats(); }

    // The detector pane's own, reached through the tab.
    void _promisc_event(const QString& event, const QString& ip, const QVariant& extra) {
        promisc_->_promisc_event(event, ip, extra);
    }
    void _promisc_done(const QStringList& suspects) { promisc_->_promisc_done(suspects); }
    void _promisc_stopped(const QStringList& suspects, qint64 probed, qint64 total) {
        promisc_->_promisc_stopped(suspects, probed, total);
    }
    void _block_promisc_ip() { promisc_->_block_promisc_ip(); }

  private:
    CapturePane* capture_ = nullptr;
    PromiscPane* promisc_ = nullptr;
};

}  // namespace ui
