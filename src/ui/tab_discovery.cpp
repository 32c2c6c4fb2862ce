#include "ui/tab_discovery.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include "core/firewall.h"
#include "ui/helpers.h"

namespace ui {

namespace sc = core::scanner;

const QStringList DiscoveryTab::HEADERS = {"IP",   "Hostname",         "MAC",          "Vendor",
                                           "Tipo", "Puertos Abiertos", "Latencia (ms)"};

QString DiscoveryTab::device_color(const QString& device_type) {
    static const QHash<QString, QString> DEVICE_COLORS = {
        {"Router/AP", "#E67E22"},     {"Switch/Router", "#E74C3C"}, {"Windows PC (RDP)", "#3498DB"},
        {"Windows/Samba", "#2980B9"}, {"Linux/Unix", "#27AE60"},    {"Web Device", "#8E44AD"},
        {"Host", "#95A5A6"},
    };
    return DEVICE_COLORS.value(device_type, "#95A5A6");
}

// ---- Workers ----------------------------------------------------------------

void ScanWorker::run() {
    run_guarded(
        [this] {
            emit progress(QString("Escaneando %1 ...").arg(network));
            const auto report = [this](const sc::HostInfo& h) {
                if (!*_cancel) emit host_found(h);
            };
            const auto notice = [this](const std::string& text) {
                if (!*_cancel) emit fell_back(qs(text));
            };
            if (use_arp && sc::PACKET_DRIVER_AVAILABLE)
                sc::scan_network_arp(network.toStdString(), report, notice, _cancel.get());
            else
                sc::scan_network_ping(network.toStdString(), report, 50, _cancel.get());
            emit finished();
        },
        [this](const QString& text) {
            emit finished();
            emit progress(text);  // after the summary that `finished` writes
        });
}

void PortScanWorker::run() {
    run_guarded(
        [this] {
            sc::scan_ports_full(ip.toStdString(), {1, 1024},
                                [this](const sc::PortResult& p) { emit port_found(p); });
            emit finished();
        },
        [this](const QString& text) {
            emit failed(text);
            emit finished();
        });
}

// ---- Tab ----------------------------------------------------------------------

DiscoveryTab::DiscoveryTab(QWidget* parent) : QWidget(parent) {
    qRegisterMetaType<sc::HostInfo>();
    qRegisterMetaType<sc::PortResult>();

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    auto* controls = new QHBoxLayout;

    iface_combo = new QComboBox;
    iface_combo->setObjectName("iface_combo");
    iface_combo->setMinimumWidth(180);
    network_edit = new QLineEdit;
    network_edit->setObjectName("network_edit");
    network_edit->setPlaceholderText("Ej: 192.168.1.0/24");
    network_edit->setMaximumWidth(180);
    _load_interfaces();

    scan_btn = new QPushButton("▶  Escanear LAN");
    scan_btn->setObjectName("scan_btn");
    scan_btn->setFixedHeight(32);
    connect(scan_btn, &QPushButton::clicked, this, &DiscoveryTab::start_scan);
    stop_btn = new QPushButton("⏹  Detener");
    stop_btn->setObjectName("stop_btn");
    stop_btn->setFixedHeight(32);
    stop_btn->setEnabled(false);
    connect(stop_btn, &QPushButton::clicked, this, &DiscoveryTab::stop_scan);
    gw_label = new QLabel;
    gw_label->setObjectName("gw_label");
    _update_gateway();

    controls->addWidget(new QLabel("Interfaz:"));
    controls->addWidget(iface_combo);
    controls->addWidget(new QLabel("Red:"));
    controls->addWidget(network_edit);
    controls->addWidget(scan_btn);
    controls->addWidget(stop_btn);
    controls->addStretch();
    controls->addWidget(gw_label);
    layout->addLayout(controls);

    progress_bar = new QProgressBar;
    progress_bar->setObjectName("progress_bar");
    progress_bar->setTextVisible(true);
    progress_bar->setRange(0, 0);
    progress_bar->setVisible(false);
    layout->addWidget(progress_bar);

    status_label = new QLabel("Listo.");
    status_label->setObjectName("status_label");
    layout->addWidget(status_label);

    table = new QTableWidget(0, int(HEADERS.size()));
    table->setObjectName("table");
    table->setHorizontalHeaderLabels(HEADERS);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setSortingEnabled(true);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QTableWidget::itemSelectionChanged, this, &DiscoveryTab::_on_host_selected);
    connect(table, &QWidget::customContextMenuRequested, this, &DiscoveryTab::_show_context_menu);

    auto* ports_box = new QGroupBox("Puertos del host seleccionado");
    auto* ports_layout = new QHBoxLayout(ports_box);
    port_list = new QListWidget;
    port_list->setObjectName("port_list");
    port_list->setMaximumHeight(140);
    port_scan_btn = new QPushButton("Escaneo completo (1-1024)");
    port_scan_btn->setObjectName("port_scan_btn");
    connect(port_scan_btn, &QPushButton::clicked, this, &DiscoveryTab::_full_port_scan);
    ports_layout->addWidget(port_list);
    ports_layout->addWidget(port_scan_btn);

    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(table);
    splitter->addWidget(ports_box);
    splitter->setSizes({400, 140});
    layout->addWidget(splitter);
}

void DiscoveryTab::_load_interfaces() {
    iface_combo->clear();
    ifaces = sc::get_local_interfaces();
    for (const auto& i : ifaces) iface_combo->addItem(iface_item(i));
    connect(iface_combo, &QComboBox::currentIndexChanged, this, &DiscoveryTab::_on_iface_changed,
            Qt::UniqueConnection);
    _on_iface_changed(0);
}

void DiscoveryTab::_on_iface_changed(int index) {
    if (index < 0 || size_t(index) >= ifaces.size()) return;
    network_edit->setText(qs(sc::ip_to_network(ifaces[index].ip, ifaces[index].netmask)));
}

void DiscoveryTab::_update_gateway() {
    const auto gw = sc::get_gateway();
    gw_label->setText(QString("🌐 Gateway: %1").arg(gw ? qs(*gw) : QString("N/A")));
}

void DiscoveryTab::start_scan() {
    const QString network = network_edit->text().trimmed();
    if (network.isEmpty()) {
        QMessageBox::warning(this, "Quorvel", "Introduce una red CIDR.");
        return;
    }
    // A /8 would start millions of probes: say so instead of starting.
    const std::string refusal = sc::sweep_refusal(network.toStdString());
    if (!refusal.empty()) {
        status_label->setText(qs(refusal));
        return;
    }
    // The sweep still running (if any) is stopped; its thread ends on its own.
    if (worker_cancel_) *worker_cancel_ = true;
    const quint64 generation = ++sweep_generation_;
    table->setRowCount(0);
    hosts.clear();
    port_list->clear();
    scan_btn->setEnabled(false);
    stop_btn->setEnabled(true);
    progress_bar->setVisible(true);
    status_label->setText("Escaneando...");
    sweep_kind_ = sc::PACKET_DRIVER_AVAILABLE ? "ARP" : "Ping";
    fallback_note_.clear();

    auto* w = new ScanWorker(network, sc::PACKET_DRIVER_AVAILABLE);
    QThread* t = worker_thread(w);
    connect(w, &ScanWorker::finished, t, &QThread::quit);
    const auto current = [this, generation] { return generation == sweep_generation_; };
    connect(w, &ScanWorker::host_found, this, [this, current](const sc::HostInfo& h) {
        if (current()) _add_host_row(h);
    });
    connect(w, &ScanWorker::progress, this, [this, current](const QString& text) {
        if (current()) status_label->setText(text);
    });
    connect(w, &ScanWorker::fell_back, this, [this, current](const QString& text) {
        if (current()) _on_fallback(text);
    });
    connect(w, &ScanWorker::finished, this, [this, current] {
        if (current()) _scan_done();
    });
    t->start();
    threads.removeAll(nullptr);
    threads.append(t);
    worker = w;
    worker_cancel_ = w->_cancel;
    thread = t;
}

void DiscoveryTab::stop_scan() {
    if (worker_cancel_) *worker_cancel_ = true;  // what worker->cancel() does
    ++sweep_generation_;  // whatever the stopped sweep still sends is dropped
    progress_bar->setVisible(false);
    scan_btn->setEnabled(true);
    stop_btn->setEnabled(false);
    status_label->setText(QString("%1 scan detenido — %2 hosts encontrados.")
                              .arg(sweep_kind_.isEmpty() ? QString("Ping") : sweep_kind_)
                              .arg(table->rowCount()));
}

void DiscoveryTab::_scan_done() {
    progress_bar->setVisible(false);
    scan_btn->setEnabled(true);
    stop_btn->setEnabled(false);
    const QString kind =
        sweep_kind_.isEmpty() ? QString(sc::PACKET_DRIVER_AVAILABLE ? "ARP" : "Ping") : sweep_kind_;
    QString text =
        QString("%1 scan completado — %2 hosts encontrados.").arg(kind).arg(table->rowCount());
    if (!fallback_note_.isEmpty()) text += " " + fallback_note_;
    status_label->setText(text);
}

void DiscoveryTab::_on_fallback(const QString& text) {
    sweep_kind_ = "Ping";
    fallback_note_ = text;
    status_label->setText(text);
}

void DiscoveryTab::_add_host_row(const sc::HostInfo& host) {
    const int row = table->rowCount();
    table->insertRow(row);
    table->setSortingEnabled(false);
    const QColor color(device_color(qs(host.device_type)));
    QStringList ports;
    for (int p : host.open_ports) ports << QString::number(p);
    const QStringList cells = {qs(host.ip),
                               qs(host.hostname),
                               qs(host.mac),
                               qs(host.vendor),
                               qs(host.device_type),
                               ports.join(", "),
                               host.latency_ms ? qs(sc::format1(*host.latency_ms)) : QString()};
    for (int c = 0; c < cells.size(); ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        item->setForeground(color);
        table->setItem(row, c, item);
    }
    table->setSortingEnabled(true);
    hosts.push_back(host);
}

void DiscoveryTab::_on_host_selected() {
    const auto rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const QTableWidgetItem* cell = table->item(rows.first().row(), 0);
    if (!cell) return;
    const std::string ip = cell->text().toStdString();
    port_list->clear();
    for (const auto& h : hosts) {
        if (h.ip != ip) continue;
        for (int p : h.open_ports) port_list->addItem(QString("  %1").arg(p));
        _selected_ip = cell->text();
        break;
    }
}

void DiscoveryTab::_full_port_scan() {
    if (!_selected_ip) return;
    port_list->clear();
    port_list->addItem("Escaneando 1-1024...");
    const quint64 generation = ++port_scan_generation_;
    open_ports_found_ = 0;
    port_scan_failed_ = false;
    auto* w = new PortScanWorker(*_selected_ip);
    QThread* t = worker_thread(w);
    connect(w, &PortScanWorker::finished, t, &QThread::quit);
    const auto current = [this, generation] { return generation == port_scan_generation_; };
    connect(w, &PortScanWorker::failed, this, [this, current](const QString& text) {
        if (!current()) return;
        port_scan_failed_ = true;
        port_list->addItem(text);
    });
    connect(w, &PortScanWorker::port_found, this, [this, current](const sc::PortResult& p) {
        if (!current()) return;
        ++open_ports_found_;
        port_list->addItem(QString("  %1/TCP  %2").arg(p.port).arg(qs(p.service)));
    });
    connect(w, &PortScanWorker::finished, this, [this, current] {
        if (!current() || port_scan_failed_) return;
        port_list->addItem(
            QString("✓ Escaneo completo terminado — %1 puertos abiertos.").arg(open_ports_found_));
    });
    t->start();
    ps_worker = w;
    ps_thread = t;
}

void DiscoveryTab::_show_context_menu(const QPoint& pos) {
    const auto rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const QTableWidgetItem* cell = table->item(rows.first().row(), 0);
    if (!cell) return;
    const QString ip = cell->text();
    QMenu menu(this);
    connect(menu.addAction(QString("🚫 Bloquear IP %1 (Firewall)").arg(ip)), &QAction::triggered,
            this, [this, ip] { _block_ip(ip); });
    connect(menu.addAction("🔍 Escaneo completo de puertos"), &QAction::triggered, this,
            &DiscoveryTab::_full_port_scan);
    menu.exec(table->viewport()->mapToGlobal(pos));
}

void DiscoveryTab::_block_ip(const QString& ip) {
    const core::OpResult r = core::firewall::block_ip(ip.toStdString());
    QMessageBox::information(this, "Firewall", qs(r.message));
}

}  // namespace ui
