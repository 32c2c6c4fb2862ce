#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/scanner.h"
#include "core/scanner/history.h"
#include "ui/worker.h"

class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableWidget;

Q_DECLARE_METATYPE(core::scanner::HostInfo)
Q_DECLARE_METATYPE(core::scanner::PortResult)

namespace ui {

class NetworkFacts;
class StatusLine;

class DiscoveryTab final : public QWidget {
    Q_OBJECT

  public:
    explicit DiscoveryTab(QWidget* parent = nullptr);
    // Stops whatever still runs; its results are dropped with the tab.
    ~DiscoveryTab() override;

    static const QStringList HEADERS;
    // After HEADERS: where the host's MAC was last seen on a switch.
    static const QString SWITCH_PORT_HEADER;
    // Last: what changed since the previous sweep of the same network.
    static const QString CHANGE_HEADER;
    // The latency column's tooltip: what it measures and why a cell is empty.
    static const QString LATENCY_TIP;
    // Text colour of a row by device type; anything else is grey.
    static QString device_color(const QString& device_type);
    // The full scan's range.
    static constexpr int kFullScanFirst = 1;
    static constexpr int kFullScanLast = 1024;

    std::vector<core::InterfaceInfo> ifaces;
    std::vector<core::scanner::HostInfo> hosts;
    // The sweep, the full scan and the gateway query in flight (null when none).
    QPointer<Job> sweep_job;
    QPointer<Job> port_job;
    QPointer<Job> gateway_job;
    std::optional<QString> _selected_ip;

    // Shares each sweep's hosts and shows the switch ports of `facts`.
    void set_facts(NetworkFacts* facts);
    // Keeps every finished sweep in `history` and marks what changed since
    // the previous one; without it nothing is kept or compared.
    void set_history(std::shared_ptr<const core::scanner::SweepHistory> history);

  public slots:
    void start_scan();
    // Asks the sweep to stop; its end says "detenido" with the hosts found.
    void stop_scan();
    void _scan_done();
    void _on_fallback(const QString& text);
    void _add_host_row(const core::scanner::HostInfo& host);
    void _on_host_selected();
    void _full_port_scan();
    void stop_port_scan();
    // The tab's own entries of the hosts table's context menu.
    void _fill_context_menu(QMenu& menu);
    void _block_ip(const QString& ip);
    void _load_interfaces();
    void _on_iface_changed(int index);
    void _update_gateway();
    void _update_switch_ports();
    // "Historial": every host seen on the network field's network.
    void show_history();

  private:
    QHBoxLayout* make_controls();
    QHBoxLayout* make_status_row();
    QTableWidget* make_host_table();
    QGroupBox* make_ports_box();
    void sweep_ended(JobEnd end, const QString& error);
    void port_scan_ended(JobEnd end, const QString& error);
    void set_sweeping(bool on);
    void history_arrived(core::scanner::NetworkHistory history);
    void mark_row(int row);
    // After a finished sweep: the gone hosts' rows, the summary, the record.
    void compare_and_record();

    // Every sweep and full scan gets a number when it starts; what any other
    // (one replaced by a newer one) still posts is dropped.
    quint64 sweep_generation_ = 0;
    quint64 port_scan_generation_ = 0;
    QString sweep_kind_;  // "ARP" or "Ping": the sweep that is really running
    QString fallback_note_;
    int open_ports_found_ = 0;
    int port_reached_ = 0;
    QComboBox* iface_combo = nullptr;
    QLineEdit* network_edit = nullptr;
    QPushButton* scan_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QLabel* gw_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    StatusLine* status_label = nullptr;
    QTableWidget* table = nullptr;
    QListWidget* port_list = nullptr;
    StatusLine* port_status_label = nullptr;
    QPushButton* port_scan_btn = nullptr;
    QPointer<NetworkFacts> facts_;
    QPushButton* history_btn = nullptr;
    std::shared_ptr<const core::scanner::SweepHistory> history_;
    // The running sweep's network and its previous sweep (once read).
    QString sweep_network_;
    std::optional<core::scanner::NetworkHistory> previous_;
    bool compare_pending_ = false;  // the sweep ended before previous_ arrived
    std::unordered_map<std::string, core::scanner::SweptHost> previous_by_ip_;
};

}  // namespace ui
