#pragma once

#include <QGroupBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

#include "core/scanner.h"
#include "ui/worker.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace ui {

class StatusLine;

// The detector's explanation: the frame it really sends.
QString promisc_explanation();

// The promiscuous-mode detector: probes a network with frames no normal host
// accepts, lists who answered and can block them in the firewall.
class PromiscPane final : public QGroupBox {
    Q_OBJECT

  public:
    explicit PromiscPane(const std::vector<core::InterfaceInfo>& ifaces, QWidget* parent = nullptr);
    ~PromiscPane() override;

  public slots:
    void _start_promisc();
    void _stop_promisc();
    void _promisc_event(const QString& event, const QString& ip, const QVariant& extra);
    void _promisc_done(const QStringList& suspects);
    // The detection was stopped after `probed` of `total` probes.
    void _promisc_stopped(const QStringList& suspects, qint64 probed, qint64 total);
    void _block_promisc_ip();

  private:
    QWidget* make_explanation();
    QComboBox* make_iface_combo();
    QLayout* make_buttons();
    QProgressBar* make_progress();
    QGroupBox* make_suspects_box();

    void promisc_finished(JobEnd end, const QString& error);
    void log_line(const QString& text, const QString& color = {});
    void show_suspects(const QStringList& suspects);

    std::vector<core::InterfaceInfo> ifaces_;
    QPointer<Job> job_;
    QPointer<Job> block_job_;
    QStringList suspects_;  // heard so far by the current detection
    qint64 probed_ = 0;
    qint64 total_ = 0;
    QString error_;  // the current detection's error, empty while it goes well

    QLineEdit* net_edit_ = nullptr;
    QComboBox* iface_combo_ = nullptr;
    QPushButton* start_btn_ = nullptr;
    QPushButton* stop_btn_ = nullptr;
    QProgressBar* progress_ = nullptr;
    StatusLine* status_ = nullptr;
    QListWidget* log_ = nullptr;
    QListWidget* suspected_list_ = nullptr;
    QPushButton* block_btn_ = nullptr;
};

}  // namespace ui
