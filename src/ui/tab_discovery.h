#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "core/scanner.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QThread;

Q_DECLARE_METATYPE(core::scanner::HostInfo)
Q_DECLARE_METATYPE(core::scanner::PortResult)

namespace ui {

// One LAN sweep, run in a thread of its own.
class ScanWorker final : public QObject {
    Q_OBJECT

  public:
    ScanWorker(QString network, bool use_arp) : network(std::move(network)), use_arp(use_arp) {}

    const QString network;
    const bool use_arp;

  public slots:
    void run();
    // Drops every host reported from now on; a ping sweep pings no further address.
    void cancel() { *_cancel = true; }

  signals:
    void progress(const QString& text);
    // The ARP sweep gave way to the ping sweep, and why.
    void fell_back(const QString& text);
    void host_found(const core::scanner::HostInfo& host);
    void finished();

  public:
    // Written by the GUI thread, read by the sweep's thread. Shared, so the
    // tab can cancel without touching a worker that its thread may be freeing.
    const std::shared_ptr<std::atomic<bool>> _cancel = std::make_shared<std::atomic<bool>>(false);
};

// One full port scan (1-1024) of one host.
class PortScanWorker final : public QObject {
    Q_OBJECT

  public:
    explicit PortScanWorker(QString ip) : ip(std::move(ip)) {}

    const QString ip;

  public slots:
    void run();

  signals:
    void port_found(const core::scanner::PortResult& port);
    // The scan ended in a fault; `finished` follows.
    void failed(const QString& text);
    void finished();
};

class DiscoveryTab final : public QWidget {
    Q_OBJECT

  public:
    explicit DiscoveryTab(QWidget* parent = nullptr);

    static const QStringList HEADERS;
    // Text colour of a row by device type; anything else is grey.
    static QString device_color(const QString& device_type);

    std::vector<core::InterfaceInfo> ifaces;
    std::vector<core::scanner::HostInfo> hosts;
    // Sweep threads still alive (a finished one deletes itself and drops out).
    QList<QPointer<QThread>> threads;
    QPointer<ScanWorker> worker;
    QPointer<QThread> thread;
    QPointer<PortScanWorker> ps_worker;
    QPointer<QThread> ps_thread;
    std::optional<QString> _selected_ip;

  public slots:
    void start_scan();
    void stop_scan();
    void _scan_done();
    void _on_fallback(const QString& text);
    void _add_host_row(const core::scanner::HostInfo& host);
    void _on_host_selected();
    void _full_port_scan();
    void _show_context_menu(const QPoint& pos);
    void _block_ip(const QString& ip);
    void _load_interfaces();
    void _on_iface_changed(int index);
    void _update_gateway();

  private:
    std::shared_ptr<std::atomic<bool>> worker_cancel_;
    // Every sweep and full scan gets a number when it starts; a signal from
    // any other (one stopped, or replaced by a newer one) is dropped.
    quint64 sweep_generation_ = 0;
    quint64 port_scan_generation_ = 0;
    QString sweep_kind_;  // "ARP" or "Ping": the sweep that is really running
    QString fallback_note_;
    int open_ports_found_ = 0;
    bool port_scan_failed_ = false;
    QComboBox* iface_combo = nullptr;
    QLineEdit* network_edit = nullptr;
    QPushButton* scan_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QLabel* gw_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* status_label = nullptr;
    QTableWidget* table = nullptr;
    QListWidget* port_list = nullptr;
    QPushButton* port_scan_btn = nullptr;
};

}  // namespace ui
