#include "ui/tab_discovery.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialog>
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
#include <QVBoxLayout>
#include <algorithm>

#include "core/firewall.h"
#include "ui/helpers.h"
#include "ui/network_facts.h"
#include "ui/status_line.h"
#include "ui/sweep_history_view.h"
#include "ui/table_kit.h"

namespace ui {

namespace sc = core::scanner;

const QStringList DiscoveryTab::HEADERS = {"IP",   "Hostname",         "MAC",          "Vendor",
                                           "Tipo", "Puertos Abiertos", "Latencia (ms)"};

const QString DiscoveryTab::LATENCY_TIP =
    "Tiempo de ida y vuelta de un eco ICMP (ping) al host, en milisegundos.\n"
    "Vacío cuando no se pudo enviar el eco (tras el barrido ARP sin permiso para "
    "enviar ecos ICMP) o el host no lo respondió.";

const QString DiscoveryTab::SWITCH_PORT_HEADER = "Puerto switch";
const QString DiscoveryTab::CHANGE_HEADER = "Cambio";

namespace {

// The extra columns after HEADERS.
int switch_port_column() {
    return int(DiscoveryTab::HEADERS.size());
}
int change_column() {
    return int(DiscoveryTab::HEADERS.size()) + 1;
}

sc::SweptHost swept(const sc::HostInfo& h) {
    return {h.ip, h.mac, h.hostname, h.vendor};
}

}  // namespace

QString DiscoveryTab::device_color(const QString& device_type) {
    static const QHash<QString, QString> DEVICE_COLORS = {
        {"Router/AP", "#E67E22"},     {"Switch/Router", "#E74C3C"}, {"Windows PC (RDP)", "#3498DB"},
        {"Windows/Samba", "#2980B9"}, {"Linux/Unix", "#27AE60"},    {"Web Device", "#8E44AD"},
        {"Host", "#95A5A6"},
    };
    return DEVICE_COLORS.value(device_type, "#95A5A6");
}

// ---- Tab ----------------------------------------------------------------------

DiscoveryTab::DiscoveryTab(QWidget* parent) : QWidget(parent) {
    qRegisterMetaType<sc::HostInfo>();
    qRegisterMetaType<sc::PortResult>();

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    layout->addLayout(make_controls());
    // The status and the sweep's "n / total" share one line right under the
    // controls: the bar appearing moves nothing.
    layout->addLayout(make_status_row());
    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(make_host_table());
    splitter->addWidget(make_ports_box());
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    layout->addWidget(splitter, 1);
}

QHBoxLayout* DiscoveryTab::make_controls() {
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
    enter_runs(network_edit, scan_btn);
    history_btn = new QPushButton("🕘  Historial");
    history_btn->setObjectName("history_btn");
    history_btn->setFixedHeight(32);
    history_btn->setEnabled(false);  // until the tab has a history to show
    connect(history_btn, &QPushButton::clicked, this, &DiscoveryTab::show_history);
    gw_label = new QLabel("🌐 Gateway: …");
    gw_label->setObjectName("gw_label");
    _update_gateway();

    controls->addWidget(new QLabel("Interfaz:"));
    controls->addWidget(iface_combo);
    controls->addWidget(new QLabel("Red:"));
    controls->addWidget(network_edit);
    controls->addWidget(scan_btn);
    controls->addWidget(stop_btn);
    controls->addWidget(history_btn);
    controls->addStretch();
    controls->addWidget(gw_label);
    return controls;
}

QHBoxLayout* DiscoveryTab::make_status_row() {
    auto* status_row = new QHBoxLayout;
    status_label = new StatusLine("status_label", "Listo.");
    progress_bar = new QProgressBar;
    progress_bar->setObjectName("progress_bar");
    progress_bar->setTextVisible(true);
    // Addresses probed so far of the block's: never the hosts found.
    progress_bar->setFormat("probados %v / %m");
    progress_bar->setRange(0, 0);
    progress_bar->setFixedWidth(260);
    progress_bar->setVisible(false);
    status_row->addWidget(status_label, 1);
    status_row->addWidget(progress_bar);
    return status_row;
}

QTableWidget* DiscoveryTab::make_host_table() {
    table = new QTableWidget(0, int(HEADERS.size()) + 2);
    table->setObjectName("table");
    table->setHorizontalHeaderLabels(QStringList(HEADERS) << SWITCH_PORT_HEADER << CHANGE_HEADER);
    table->horizontalHeaderItem(6)->setToolTip(LATENCY_TIP);
    // Addresses, MACs, vendors and types are shown whole; the names and the
    // port lists take what is left.
    auto* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(5, QHeaderView::Stretch);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    // Row numbers say nothing here (rows re-sort as they come), as in the other tables.
    table->verticalHeader()->hide();
    header->setSortIndicator(0, Qt::AscendingOrder);
    table->setSortingEnabled(true);
    connect(table, &QTableWidget::itemSelectionChanged, this, &DiscoveryTab::_on_host_selected);
    install_table_menu(table, "hosts",
                       [this](QMenu& menu, const QPoint&) { _fill_context_menu(menu); });
    return table;
}

QGroupBox* DiscoveryTab::make_ports_box() {
    auto* ports_box = new QGroupBox("Puertos del host seleccionado");
    auto* ports_layout = new QHBoxLayout(ports_box);
    port_list = new QListWidget;
    port_list->setObjectName("port_list");
    port_list->setMaximumHeight(140);
    install_table_menu(port_list, "puertos");
    port_scan_btn = new QPushButton("Escaneo completo (1-1024)");
    port_scan_btn->setObjectName("port_scan_btn");
    // The same button stops the scan it started.
    connect(port_scan_btn, &QPushButton::clicked, this, [this] {
        if (port_job && port_job->running())
            stop_port_scan();
        else
            _full_port_scan();
    });
    port_status_label = new StatusLine("port_status_label");
    auto* port_side = new QVBoxLayout;
    port_side->addWidget(port_scan_btn);
    port_side->addWidget(port_status_label);
    port_side->addStretch();
    ports_layout->addWidget(port_list, 1);
    ports_layout->addLayout(port_side);
    ports_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    return ports_box;
}

DiscoveryTab::~DiscoveryTab() {
    if (sweep_job) sweep_job->cancel();
    if (port_job) port_job->cancel();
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
    // `ip route` / `ipconfig` is a child process: the label fills in when it answers.
    if (gateway_job) return;
    gateway_job = launch(this, [this](JobControl& c) {
        const auto gw = sc::get_gateway();
        const QString text = QString("🌐 Gateway: %1").arg(gw ? qs(*gw) : QString("N/A"));
        c.post([this, text] { gw_label->setText(text); });
    });
}

void DiscoveryTab::set_sweeping(bool on) {
    scan_btn->setEnabled(!on);
    stop_btn->setEnabled(on);
    progress_bar->setVisible(on);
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
        status_label->show(qs(refusal));
        return;
    }
    // A sweep still running is stopped; whatever it still sends is dropped.
    if (sweep_job) sweep_job->cancel();
    const quint64 generation = ++sweep_generation_;
    table->setRowCount(0);
    hosts.clear();
    port_list->clear();
    if (facts_) facts_->begin_sweep();
    sweep_network_ = network;
    previous_.reset();
    previous_by_ip_.clear();
    compare_pending_ = false;
    if (history_) {
        // The previous sweep is read beside this one; rows that came first
        // are marked when it arrives.
        launch(this, [this, history = history_, network, generation](JobControl& c) {
            auto previous = history->load(network.toStdString());
            c.post([this, generation, previous = std::move(previous)]() mutable {
                if (generation == sweep_generation_) history_arrived(std::move(previous));
            });
        });
    }
    set_sweeping(true);
    progress_bar->setRange(0, 0);
    status_label->show(QString("Escaneando %1 ...").arg(network));
    const bool use_arp = sc::PACKET_DRIVER_AVAILABLE;
    sweep_kind_ = use_arp ? "ARP" : "Ping";
    fallback_note_.clear();

    const auto current = [this, generation] { return generation == sweep_generation_; };
    sweep_job = launch(this, [this, network, use_arp, current](JobControl& c) {
        const auto report = [&](const sc::HostInfo& h) {
            c.post([this, current, h] {
                if (current()) _add_host_row(h);
            });
        };
        const auto notice = [&](const std::string& text) {
            c.post([this, current, t = qs(text)] {
                if (current()) _on_fallback(t);
            });
        };
        const auto progress = [&](size_t done, size_t total) {
            c.progress(qint64(done), qint64(total));
        };
        if (use_arp)
            sc::scan_network_arp(network.toStdString(), report, notice, c.cancel_flag(), progress);
        else
            sc::scan_network_ping(network.toStdString(), report, 50, c.cancel_flag(), progress);
    });
    connect(sweep_job, &Job::progress, this, [this, current](qint64 done, qint64 total) {
        if (!current()) return;
        progress_bar->setRange(0, int(total));
        progress_bar->setValue(int(done));
    });
    connect(sweep_job, &Job::finished, this, [this, current](JobEnd end, const QString& error) {
        if (current()) sweep_ended(end, error);
    });
}

void DiscoveryTab::stop_scan() {
    if (!sweep_job) return;
    sweep_job->cancel();
    stop_btn->setEnabled(false);  // the sweep's end says it stopped
}

void DiscoveryTab::sweep_ended(JobEnd end, const QString& error) {
    if (end == JobEnd::Completed) {
        _scan_done();
        // The comparison waits for the previous sweep when it is still being
        // read: recording first would lose it.
        if (history_ && !previous_)
            compare_pending_ = true;
        else
            compare_and_record();
        return;
    }
    set_sweeping(false);
    if (end == JobEnd::Cancelled)
        status_label->show(QString("%1 scan detenido — %2 hosts encontrados.")
                               .arg(sweep_kind_.isEmpty() ? QString("Ping") : sweep_kind_)
                               .arg(table->rowCount()));
    else
        status_label->show(error);
}

void DiscoveryTab::_scan_done() {
    set_sweeping(false);
    const QString kind =
        sweep_kind_.isEmpty() ? QString(sc::PACKET_DRIVER_AVAILABLE ? "ARP" : "Ping") : sweep_kind_;
    QString text =
        QString("%1 scan completado — %2 hosts encontrados.").arg(kind).arg(table->rowCount());
    if (!fallback_note_.isEmpty()) text += " " + fallback_note_;
    status_label->show(text);
}

void DiscoveryTab::_on_fallback(const QString& text) {
    sweep_kind_ = "Ping";
    fallback_note_ = text;
    status_label->show(text);
}

void DiscoveryTab::_add_host_row(const sc::HostInfo& host) {
    table->setSortingEnabled(false);
    const int row = table->rowCount();
    table->insertRow(row);
    const QColor color(device_color(qs(host.device_type)));
    QStringList ports;
    for (int p : host.open_ports) ports << QString::number(p);
    const QStringList cells = {qs(host.ip),
                               qs(host.hostname),
                               qs(host.mac),
                               qs(host.vendor),
                               qs(host.device_type),
                               ports.join(", "),
                               host.latency_ms ? qs(sc::format1(*host.latency_ms)) : QString(),
                               facts_ ? facts_->switch_port(host.mac) : QString(),
                               QString()};
    for (int c = 0; c < cells.size(); ++c) {
        auto* item = new SortItem(cells[c]);
        item->setForeground(color);
        table->setItem(row, c, item);
    }
    // The vendor's whole registered name, also where the column cuts it.
    if (!host.vendor.empty()) table->item(row, 3)->setToolTip(cells[3]);
    hosts.push_back(host);
    mark_row(row);
    table->setSortingEnabled(true);
    if (facts_) facts_->add_sweep_host(host);
}

void DiscoveryTab::set_history(std::shared_ptr<const sc::SweepHistory> history) {
    history_ = std::move(history);
    history_btn->setEnabled(history_ != nullptr);
}

void DiscoveryTab::history_arrived(sc::NetworkHistory history) {
    previous_ = std::move(history);
    for (const sc::SweptHost& h : previous_->last_sweep) previous_by_ip_.emplace(h.ip, h);
    const bool sorting = table->isSortingEnabled();
    table->setSortingEnabled(false);
    for (int row = 0; row < table->rowCount(); ++row) mark_row(row);
    table->setSortingEnabled(sorting);
    if (compare_pending_) {
        compare_pending_ = false;
        compare_and_record();
    }
}

void DiscoveryTab::mark_row(int row) {
    // A network never swept before has nothing to compare with.
    if (!previous_ || !previous_->last_sweep_time) return;
    const QTableWidgetItem* ip = table->item(row, 0);
    if (!ip) return;
    const std::string address = ip->text().toStdString();
    const auto host = std::find_if(hosts.begin(), hosts.end(),
                                   [&](const sc::HostInfo& h) { return h.ip == address; });
    if (host == hosts.end()) return;
    std::vector<sc::SweptHost> before;
    if (const auto it = previous_by_ip_.find(address); it != previous_by_ip_.end())
        before.push_back(it->second);
    const auto diff = sc::diff_sweeps(before, {swept(*host)});
    if (!diff.empty()) mark_change(table, row, change_column(), diff.front());
}

void DiscoveryTab::compare_and_record() {
    if (!history_) return;
    std::vector<sc::SweptHost> now;
    now.reserve(hosts.size());
    for (const sc::HostInfo& h : hosts) now.push_back(swept(h));
    QString note;
    bool mac_changed = false;
    if (previous_ && previous_->last_sweep_time) {
        const auto diff = sc::diff_sweeps(previous_->last_sweep, now);
        // The hosts of the previous sweep that did not answer, greyed, after the others.
        table->setSortingEnabled(false);
        for (const sc::HostDiff& d : diff) {
            if (d.change != sc::HostChange::gone) continue;
            const int row = table->rowCount();
            table->insertRow(row);
            const QStringList cells = {qs(d.host.ip), qs(d.host.hostname), qs(d.host.mac),
                                       qs(d.host.vendor)};
            for (int c = 0; c < table->columnCount(); ++c)
                table->setItem(row, c, new SortItem(c < cells.size() ? cells[c] : QString()));
            if (facts_)
                table->item(row, switch_port_column())->setText(facts_->switch_port(d.host.mac));
            mark_change(table, row, change_column(), d);
        }
        table->setSortingEnabled(true);
        note = changes_summary(diff);
        mac_changed = std::any_of(diff.begin(), diff.end(), [](const sc::HostDiff& d) {
            return d.change == sc::HostChange::mac_changed;
        });
    }
    if (previous_ && !previous_->warning.empty()) note += " " + qs(previous_->warning);
    if (!note.isEmpty())
        status_label->show(status_label->text() + " " + note.trimmed(),
                           mac_changed ? Tone::warning : Tone::plain);
    const quint64 generation = sweep_generation_;
    launch(this, [this, history = history_, network = sweep_network_.toStdString(),
                  now = std::move(now), generation](JobControl& c) {
        const std::string error = history->record(network, now, QDateTime::currentSecsSinceEpoch());
        if (error.empty()) return;
        c.post([this, generation, text = qs(error)] {
            if (generation == sweep_generation_)
                status_label->show(status_label->text() + " " + text);
        });
    });
}

void DiscoveryTab::show_history() {
    if (!history_) return;
    const QString network = network_edit->text().trimmed();
    if (network.isEmpty()) {
        QMessageBox::warning(this, "Quorvel", "Introduce una red CIDR.");
        return;
    }
    launch(this, [this, history = history_, network](JobControl& c) {
        auto loaded = history->load(network.toStdString());
        c.post([this, loaded = std::move(loaded)] { make_history_dialog(this, loaded)->show(); });
    });
}

void DiscoveryTab::set_facts(NetworkFacts* facts) {
    if (facts_) disconnect(facts_, nullptr, this, nullptr);
    facts_ = facts;
    if (facts_)
        connect(facts_, &NetworkFacts::mac_table_changed, this,
                &DiscoveryTab::_update_switch_ports);
    _update_switch_ports();
}

void DiscoveryTab::_update_switch_ports() {
    const int mac_col = int(HEADERS.indexOf("MAC"));
    const int port_col = switch_port_column();
    // Rows must not move while their cells change.
    const bool sorting = table->isSortingEnabled();
    table->setSortingEnabled(false);
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* mac = table->item(row, mac_col);
        QTableWidgetItem* port = table->item(row, port_col);
        if (!mac || !port) continue;
        port->setText(facts_ ? facts_->switch_port(mac->text().toStdString()) : QString());
    }
    table->setSortingEnabled(sorting);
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
    if (port_job) port_job->cancel();
    port_list->clear();
    port_list->addItem(QString("Escaneando %1-%2...").arg(kFullScanFirst).arg(kFullScanLast));
    const quint64 generation = ++port_scan_generation_;
    open_ports_found_ = 0;
    port_reached_ = 0;
    port_status_label->show(QString("Puerto 0 de %1 — 0 abiertos.").arg(kFullScanLast));
    port_scan_btn->setText("⏹  Detener");
    const auto current = [this, generation] { return generation == port_scan_generation_; };
    const std::string ip = _selected_ip->toStdString();
    port_job = launch(this, [this, ip, current](JobControl& c) {
        sc::scan_ports_full(
            ip, {kFullScanFirst, kFullScanLast},
            [&](const sc::PortResult& p) {
                c.post([this, current, p] {
                    if (!current()) return;
                    ++open_ports_found_;
                    port_list->addItem(QString("  %1/TCP  %2").arg(p.port).arg(qs(p.service)));
                });
            },
            c.cancel_flag(),
            [&](size_t done, size_t total) { c.progress(qint64(done), qint64(total)); });
    });
    connect(port_job, &Job::progress, this, [this, current](qint64 done, qint64) {
        if (!current()) return;
        port_reached_ = kFullScanFirst + int(done) - 1;
        port_status_label->show(QString("Puerto %1 de %2 — %3 abiertos.")
                                    .arg(port_reached_)
                                    .arg(kFullScanLast)
                                    .arg(open_ports_found_));
    });
    connect(port_job, &Job::finished, this, [this, current](JobEnd end, const QString& error) {
        if (current()) port_scan_ended(end, error);
    });
}

void DiscoveryTab::stop_port_scan() {
    if (port_job) port_job->cancel();
}

void DiscoveryTab::port_scan_ended(JobEnd end, const QString& error) {
    port_scan_btn->setText("Escaneo completo (1-1024)");
    QString line;
    if (end == JobEnd::Completed)
        line =
            QString("✓ Escaneo completo terminado — %1 puertos abiertos.").arg(open_ports_found_);
    else if (end == JobEnd::Cancelled)
        line = QString("⏹ Escaneo completo detenido en el puerto %1 — %2 puertos abiertos.")
                   .arg(port_reached_)
                   .arg(open_ports_found_);
    else
        line = error;
    port_list->addItem(line);
    port_status_label->show(line);
}

void DiscoveryTab::_fill_context_menu(QMenu& menu) {
    const auto rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const QTableWidgetItem* cell = table->item(rows.first().row(), 0);
    if (!cell) return;
    const QString ip = cell->text();
    // Blocking needs netsh or nft: offered only where one exists.
    if (core::firewall::available())
        connect(menu.addAction(QString("🚫 Bloquear IP %1 (Firewall)").arg(ip)), &QAction::triggered,
                this, [this, ip] { _block_ip(ip); });
    connect(menu.addAction("🔍 Escaneo completo de puertos"), &QAction::triggered, this,
            &DiscoveryTab::_full_port_scan);
}

void DiscoveryTab::_block_ip(const QString& ip) {
    if (!confirm(this, "Firewall",
                 QString("¿Bloquear todo el tráfico de la IP %1 en el firewall?").arg(ip), true))
        return;
    // netsh or nft may take seconds: the answer comes back as a message when it ends.
    auto* job = launch(this, [this, ip](JobControl& c) {
        const core::OpResult r = core::firewall::block_ip(ip.toStdString());
        c.post([this, text = qs(r.message)] { QMessageBox::information(this, "Firewall", text); });
    });
    connect(job, &Job::finished, this, [this](JobEnd end, const QString& error) {
        if (end == JobEnd::Failed) QMessageBox::warning(this, "Firewall", error);
    });
}

}  // namespace ui
