#include "ui/tab_connections.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "core/firewall.h"
#include "ui/helpers.h"

namespace ui {

using core::connections::ConnectionInfo;

namespace {

const int INTERVALS_MS[] = {1000, 2000, 5000, 10000};

// Column indices the context menu reads.
enum Column { kPid = 0, kProcess = 1, kProto = 2, kLocalPort = 4, kRemoteIp = 6 };

bool all_digits(const QString& s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// A menu entry shows '&' as a shortcut marker unless doubled.
QString menu_text(QString s) {
    return s.replace(u'&', QStringLiteral("&&"));
}

// Every value of the record in field order, as the text filter searches it.
QString search_text(const ConnectionInfo& c) {
    const QStringList values = {QString::number(c.pid),
                                qs(c.process),
                                qs(c.exe),
                                qs(c.user),
                                qs(c.proto),
                                qs(c.local_ip),
                                QString::number(c.local_port),
                                qs(c.local_service),
                                qs(c.remote_ip),
                                QString::number(c.remote_port),
                                qs(c.remote_service),
                                qs(c.state),
                                qs(c.family)};
    return values.join(u' ').toLower();
}

}  // namespace

const QStringList ConnTab::HEADERS = {"PID",          "Proceso",  "Proto",     "IP Local",
                                      "Puerto Local", "Servicio", "IP Remota", "Puerto Remoto",
                                      "Servicio",     "Estado",   "Usuario"};

ConnBackend ConnBackend::system() {
    ConnBackend b;
    b.get_connections = [] { return core::connections::get_connections(); };
    b.get_interface_stats = [] { return core::connections::get_interface_stats(); };
    b.kill_process = [](int pid) { return core::connections::kill_process(pid); };
    b.block_port = [](int port, const std::string& proto) {
        return core::firewall::block_port(port, proto);
    };
    b.block_ip = [](const std::string& ip) { return core::firewall::block_ip(ip); };
    b.confirm = [](QWidget* parent, const QString& text) {
        return QMessageBox::question(parent, "Confirmar", text,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    b.inform = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::information(parent, title, text);
    };
    return b;
}

QString ConnTab::state_color(const QString& state) {
    static const QHash<QString, QString> STATE_COLORS = {
        {"ESTABLISHED", "#27AE60"}, {"LISTEN", "#3498DB"},   {"TIME_WAIT", "#E67E22"},
        {"CLOSE_WAIT", "#E74C3C"},  {"SYN_SENT", "#F39C12"}, {"FIN_WAIT", "#9B59B6"}};
    return STATE_COLORS.value(state, "#AAAAAA");
}

QString ConnTab::stats_line(const core::connections::InterfaceStats& s) {
    const auto mb = [](uint64_t bytes) {
        return qs(core::connections::format1(static_cast<double>(bytes) / 1000000.0));
    };
    return QString("%1 ↑%2MB  ↓%3MB  Err:%4  Drop:%5  %6Mbps  MTU:%7")
        .arg(qs(s.name).leftJustified(16, u' '), mb(s.bytes_sent), mb(s.bytes_recv),
             QString::number(s.errin + s.errout), QString::number(s.dropin + s.dropout),
             QString::number(s.speed_mbps), QString::number(s.mtu));
}

ConnTab::ConnTab(QWidget* parent) : ConnTab(ConnBackend::system(), parent) {}

ConnTab::ConnTab(ConnBackend backend, QWidget* parent)
    : QWidget(parent), backend_(std::move(backend)) {
    _build_ui();
    _setup_timer();
}

void ConnTab::_build_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);

    auto* row = new QHBoxLayout;
    refresh_btn = new QPushButton("⟳  Refrescar", this);
    refresh_btn->setObjectName("refresh_btn");
    auto_cb = new QCheckBox("Auto-refresh", this);
    auto_cb->setObjectName("auto_cb");
    auto_cb->setChecked(true);
    interval_combo = new QComboBox(this);
    interval_combo->setObjectName("interval_combo");
    interval_combo->addItems({"1s", "2s", "5s", "10s"});
    interval_combo->setCurrentIndex(1);
    filter_edit = new QLineEdit(this);
    filter_edit->setObjectName("filter_edit");
    filter_edit->setPlaceholderText("Filtrar por proceso, IP, puerto...");
    only_listen = new QCheckBox("Solo LISTEN", this);
    only_listen->setObjectName("only_listen");
    only_estab = new QCheckBox("Solo ESTABLISHED", this);
    only_estab->setObjectName("only_estab");
    row->addWidget(refresh_btn);
    row->addWidget(auto_cb);
    row->addWidget(new QLabel("Intervalo:", this));
    row->addWidget(interval_combo);
    row->addSpacing(20);
    row->addWidget(new QLabel("🔍", this));
    row->addWidget(filter_edit);
    row->addWidget(only_listen);
    row->addWidget(only_estab);
    row->addStretch();
    layout->addLayout(row);

    table = new QTableWidget(0, static_cast<int>(HEADERS.size()), this);
    table->setObjectName("table");
    table->setHorizontalHeaderLabels(HEADERS);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setSortingEnabled(true);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(table);

    conn_count_label = new QLabel(this);
    conn_count_label->setObjectName("conn_count_label");
    layout->addWidget(conn_count_label);

    auto* box = new QGroupBox("Estadísticas de interfaces", this);
    auto* box_layout = new QVBoxLayout(box);
    stats_text = new QTextEdit(box);
    stats_text->setObjectName("stats_text");
    stats_text->setReadOnly(true);
    stats_text->setMaximumHeight(100);
    stats_text->setFont(QFont("Courier", 9));
    box_layout->addWidget(stats_text);
    layout->addWidget(box);

    connect(refresh_btn, &QPushButton::clicked, this, &ConnTab::refresh);
    connect(auto_cb, &QCheckBox::toggled, this, &ConnTab::_toggle_auto);
    connect(interval_combo, &QComboBox::currentIndexChanged, this, &ConnTab::_change_interval);
    connect(filter_edit, &QLineEdit::textChanged, this, &ConnTab::_apply_filter);
    connect(only_listen, &QCheckBox::toggled, this, &ConnTab::_apply_filter);
    connect(only_estab, &QCheckBox::toggled, this, &ConnTab::_apply_filter);
    connect(table, &QWidget::customContextMenuRequested, this, &ConnTab::_context_menu);

    refresh();
}

void ConnTab::_setup_timer() {
    timer_ = new QTimer(this);
    timer_->setObjectName("timer");
    connect(timer_, &QTimer::timeout, this, &ConnTab::refresh);
    timer_->start(2000);
}

void ConnTab::refresh() {
    _all_conns = backend_.get_connections();
    search_texts_.clear();
    _apply_filter();
    _update_stats();
}

void ConnTab::_apply_filter() {
    const QString needle = filter_edit->text().toLower();
    const bool listen_only = only_listen->isChecked();
    const bool estab_only = only_estab->isChecked();

    // Search texts are made once per snapshot, not once per keystroke.
    if (!needle.isEmpty() && search_texts_.size() != _all_conns.size()) {
        search_texts_.reserve(_all_conns.size());
        for (const ConnectionInfo& c : _all_conns) search_texts_.push_back(search_text(c));
    }
    std::vector<const ConnectionInfo*> shown;
    shown.reserve(_all_conns.size());
    for (size_t i = 0; i < _all_conns.size(); ++i) {
        const ConnectionInfo& c = _all_conns[i];
        if (listen_only && c.state != "LISTEN") continue;
        if (estab_only && c.state != "ESTABLISHED") continue;
        if (!needle.isEmpty() && !search_texts_[i].contains(needle)) continue;
        shown.push_back(&c);
    }

    // One repaint for the whole rebuild, no re-sorting per inserted row, and
    // column widths measured once at the end instead of after every step
    // (measuring is most of the cost with thousands of rows).
    QHeaderView* header = table->horizontalHeader();
    table->setUpdatesEnabled(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    table->setSortingEnabled(false);
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(shown.size()));
    for (size_t i = 0; i < shown.size(); ++i) _add_row(static_cast<int>(i), *shown[i]);
    table->setSortingEnabled(true);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->setUpdatesEnabled(true);

    conn_count_label->setText(
        QString("Mostrando %1 de %2 conexiones").arg(shown.size()).arg(_all_conns.size()));
}

void ConnTab::_add_row(int row, const ConnectionInfo& c) {
    const QBrush brush{QColor(state_color(qs(c.state)))};  // one shared brush per row
    const QString cells[] = {QString::number(c.pid),
                             qs(c.process),
                             qs(c.proto),
                             qs(c.local_ip),
                             QString::number(c.local_port),
                             qs(c.local_service),
                             qs(c.remote_ip),
                             c.remote_port ? QString::number(c.remote_port) : QString(),
                             qs(c.remote_service),
                             qs(c.state),
                             qs(c.user)};
    int col = 0;
    for (const QString& text : cells) {
        auto* item = new QTableWidgetItem(text);
        item->setForeground(brush);
        table->setItem(row, col++, item);
    }
}

void ConnTab::_update_stats() {
    QStringList lines;
    for (const auto& s : backend_.get_interface_stats())
        if (s.isup) lines << stats_line(s);
    stats_text->setPlainText(lines.join(u'\n'));
}

void ConnTab::_toggle_auto(bool on) {
    if (on)
        timer_->start();  // one whole interval before the next refresh
    else
        timer_->stop();
}

void ConnTab::_change_interval(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(INTERVALS_MS))) return;
    // setInterval restarts a running timer's countdown and only stores it otherwise.
    timer_->setInterval(INTERVALS_MS[index]);
}

QMenu* ConnTab::build_menu() {
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    const int row = rows.first().row();
    const QTableWidgetItem* pid_item = table->item(row, kPid);
    if (!pid_item) return nullptr;
    const auto cell = [&](int col, const QString& missing = {}) {
        const QTableWidgetItem* it = table->item(row, col);
        return it ? it->text() : missing;
    };
    const QString pid_text = pid_item->text();
    bool ok = false;
    int pid = all_digits(pid_text) ? pid_text.toInt(&ok) : 0;
    if (!ok) pid = 0;
    const QString process = cell(kProcess);
    const QString proto = cell(kProto, "TCP");
    const QString port = cell(kLocalPort);
    const QString rip = cell(kRemoteIp);

    auto* menu = new QMenu(this);
    if (pid != 0)
        connect(menu->addAction(
                    menu_text(QString("💀 Terminar proceso '%1' (PID %2)").arg(process).arg(pid))),
                &QAction::triggered, this, [this, pid] { _kill(pid); });
    if (all_digits(port)) {
        const int number = port.toInt();
        connect(menu->addAction(
                    menu_text(QString("🔒 Bloquear puerto %1/%2 (Firewall)").arg(port, proto))),
                &QAction::triggered, this, [this, number, proto] { _block_port(number, proto); });
    }
    if (!rip.isEmpty())
        connect(menu->addAction(menu_text(QString("🚫 Bloquear IP remota %1").arg(rip))),
                &QAction::triggered, this, [this, rip] { _block_rip(rip); });
    return menu;
}

void ConnTab::_context_menu(const QPoint& pos) {
    QMenu* menu = build_menu();
    if (!menu) return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(table->viewport()->mapToGlobal(pos));
}

void ConnTab::_kill(int pid) {
    if (!backend_.confirm(this, QString("¿Terminar el proceso PID %1?").arg(pid))) return;
    const core::OpResult r = backend_.kill_process(pid);
    backend_.inform(this, "Quorvel", qs(r.message));
    refresh();
}

void ConnTab::_block_port(int port, const QString& proto) {
    const core::OpResult r = backend_.block_port(port, proto.toStdString());
    backend_.inform(this, "Firewall", qs(r.message));
}

void ConnTab::_block_rip(const QString& ip) {
    const core::OpResult r = backend_.block_ip(ip.toStdString());
    backend_.inform(this, "Firewall", qs(r.message));
}

}  // namespace ui
