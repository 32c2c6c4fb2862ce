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
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/platform.h"
#include "core/firewall.h"
#include "ui/helpers.h"
#include "ui/status_line.h"
#include "ui/table_kit.h"
#include "ui/worker.h"

namespace ui {

using core::connections::ConnectionInfo;

namespace {

const int INTERVALS_MS[] = {1000, 2000, 5000, 10000};

// Column indices the context menu and the export titles read.
enum Column {
    kPid = 0,
    kProcess = 1,
    kProto = 2,
    kLocalIp = 3,
    kLocalPort = 4,
    kLocalService = 5,
    kRemoteIp = 6,
    kRemotePort = 7,
    kRemoteService = 8,
    kState = 9
};

// Which socket a row shows, kept on its first cell: the selection follows the
// socket across refreshes, wherever the sort puts it.
constexpr int kSocketKeyRole = Qt::UserRole + 1;
// The row's process as read, on the same cell: its start time when known,
// and its name's own bytes (the shown text may have lost some).
constexpr int kStartTimeRole = Qt::UserRole + 2;
constexpr int kProcessNameRole = Qt::UserRole + 3;
// Set on the first cell of a row whose socket is gone: no action applies to it.
constexpr int kGoneRole = Qt::UserRole + 4;

// A row's background for one refresh: a socket that appeared, one that went.
const char* const kNewRowColor = "#1E4D2B";
const char* const kGoneRowColor = "#5A1E1E";

QString socket_key(const ConnectionInfo& c) {
    return QString("%1|%2|%3|%4|%5|%6")
        .arg(qs(c.proto), qs(c.local_ip))
        .arg(c.local_port)
        .arg(qs(c.remote_ip))
        .arg(c.remote_port)
        .arg(c.pid);
}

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
                                ConnTab::process_text(c),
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
    b.kill_process = [](const core::connections::ProcessIdentity& who) {
        return core::connections::kill_process(who);
    };
    b.block_port = [](int port, const std::string& proto) {
        return core::firewall::block_port(port, proto);
    };
    b.block_ip = [](const std::string& ip) { return core::firewall::block_ip(ip); };
    b.close_connection = [](const ConnectionInfo& c) {
        return core::connections::close_connection(c);
    };
    b.confirm = [](QWidget* parent, const QString& text) {
        return ui::confirm(parent, "Confirmar", text, /*destructive=*/true);
    };
    b.inform = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::information(parent, title, text);
    };
    b.privileged = [] { return core::is_admin(); };
    return b;
}

QString ConnTab::process_text(const ConnectionInfo& c) {
    switch (c.owner) {
        case core::connections::OwnerKind::denied:
            return "(acceso denegado)";
        case core::connections::OwnerKind::system:
            return "(sistema)";
        case core::connections::OwnerKind::process:
            break;
    }
    return qs(c.process);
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

ConnTab::~ConnTab() {
    // Nothing of a closed tab should keep walking the process table.
    if (snapshot_job_) snapshot_job_->cancel();
}

void ConnTab::_build_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    layout->addLayout(make_controls());
    // Said once, above the table: without rights other users' sockets have
    // no owner to show.
    if (!backend_.privileged || !backend_.privileged()) {
        auto* note = new QLabel(QString("ℹ Solo como %1 se ven los propietarios de todos los "
                                        "sockets; los de otros usuarios figuran como "
                                        "\"(acceso denegado)\".")
                                    .arg(core::kAdminWord),
                                this);
        note->setObjectName("owner_note");
        note->setStyleSheet("color: #7F8C8D;");
        layout->addWidget(note);
    }
    layout->addWidget(make_table(), 1);  // the table takes the height the window gives
    conn_count_label = new StatusLine("conn_count_label", {}, this);
    conn_count_label->setWordWrap(false);
    layout->addWidget(conn_count_label);
    layout->addWidget(make_stats_box());
    refresh();
}

QHBoxLayout* ConnTab::make_controls() {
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
    connect(refresh_btn, &QPushButton::clicked, this, &ConnTab::refresh);
    connect(auto_cb, &QCheckBox::toggled, this, &ConnTab::_toggle_auto);
    connect(interval_combo, &QComboBox::currentIndexChanged, this, &ConnTab::_change_interval);
    connect(filter_edit, &QLineEdit::textChanged, this, &ConnTab::_apply_filter);
    connect(only_listen, &QCheckBox::toggled, this, &ConnTab::_apply_filter);
    connect(only_estab, &QCheckBox::toggled, this, &ConnTab::_apply_filter);
    return row;
}

QTableWidget* ConnTab::make_table() {
    table = new QTableWidget(0, static_cast<int>(HEADERS.size()), this);
    table->setObjectName("table");
    table->setHorizontalHeaderLabels(HEADERS);
    // Both ends have a "Servicio" column: an exported file names each by its end.
    table->horizontalHeaderItem(kLocalService)->setData(kExportTitleRole, "Servicio Local");
    table->horizontalHeaderItem(kRemoteService)->setData(kExportTitleRole, "Servicio Remoto");
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    // Column widths from the rows in view and a sample beyond them: measuring
    // every row of thousands holds the window for a fifth of a second.
    table->horizontalHeader()->setResizeContentsPrecision(100);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();  // no row numbers, as in every table
    table->setSortingEnabled(true);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    install_table_menu(table, "conexiones", [this](QMenu& menu, const QPoint&) {
        fill_menu(menu);
        // While it is shown the snapshots wait, so the rows under it stay put.
        open_menu_ = &menu;
        connect(&menu, &QMenu::aboutToHide, this, [this] {
            open_menu_.clear();
            QMetaObject::invokeMethod(
                this, [this] { menu_closed(); }, Qt::QueuedConnection);
        });
    });
    return table;
}

QGroupBox* ConnTab::make_stats_box() {
    auto* box = new QGroupBox("Estadísticas de interfaces", this);
    box->setObjectName("stats_box");
    // As tall as its text field: no band between the counters and the frame.
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* box_layout = new QVBoxLayout(box);
    stats_text = new QTextEdit(box);
    stats_text->setObjectName("stats_text");
    stats_text->setReadOnly(true);
    stats_text->setMaximumHeight(100);
    stats_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    stats_text->setLineWrapMode(QTextEdit::NoWrap);  // the columns line up only unwrapped
    // "Courier" is missing on many systems; the hint makes its stand-in a
    // fixed-pitch face, so the columns of the counters line up.
    QFont mono("Courier", 9);
    mono.setStyleHint(QFont::TypeWriter);
    mono.setFixedPitch(true);
    stats_text->setFont(mono);
    box_layout->addWidget(stats_text);
    return box;
}

void ConnTab::_setup_timer() {
    timer_ = new QTimer(this);
    timer_->setObjectName("timer");
    connect(timer_, &QTimer::timeout, this, &ConnTab::tick);
    timer_->start(2000);
}

bool ConnTab::refreshing() const {
    return snapshot_job_ || again_;
}

bool ConnTab::acting() const {
    for (const QPointer<Job>& job : actions_)
        if (job) return true;
    return false;
}

void ConnTab::tick() {
    // A slow walk of the process table skips ticks instead of piling them up;
    // an open menu skips them, its rows would not change anyway.
    if (snapshot_job_ || open_menu_) return;
    refresh();
}

void ConnTab::refresh() {
    if (snapshot_job_) {
        again_ = true;
        return;
    }
    again_ = false;
    const auto get_connections = backend_.get_connections;
    const auto get_interface_stats = backend_.get_interface_stats;
    snapshot_job_ = launch(this, [this, get_connections, get_interface_stats](JobControl& c) {
        auto snapshot = std::make_shared<Snapshot>();
        snapshot->conns = get_connections();
        if (c.cancelled()) return;
        snapshot->rows.reserve(snapshot->conns.size());
        snapshot->items.reserve(snapshot->conns.size() * 11);
        for (const ConnectionInfo& conn : snapshot->conns) {
            snapshot->rows.push_back(row_text(conn));
            make_items(snapshot->rows.back(), snapshot->items);
        }
        snapshot->stats = get_interface_stats();
        if (c.cancelled()) return;
        c.post([this, snapshot] { snapshot_arrived(snapshot); });
    });
    connect(snapshot_job_, &Job::finished, this, [this](JobEnd, const QString&) {
        snapshot_job_.clear();
        if (again_) refresh();
    });
}

void ConnTab::snapshot_arrived(std::shared_ptr<Snapshot> snapshot) {
    if (open_menu_) {
        pending_ = std::move(snapshot);
        return;
    }
    apply(*snapshot);
}

void ConnTab::menu_closed() {
    if (open_menu_ || !pending_) return;
    const std::shared_ptr<Snapshot> snapshot = std::move(pending_);
    pending_.reset();
    apply(*snapshot);
}

void ConnTab::apply(Snapshot& snapshot) {
    _all_conns = std::move(snapshot.conns);
    std::vector<RowText> before = std::move(rows_);
    rows_ = std::move(snapshot.rows);
    note_changes(before);
    rebuild(&snapshot.items);
    _update_stats(snapshot.stats);
    emit refreshed();
}

void ConnTab::note_changes(const std::vector<RowText>& before) {
    new_keys_.clear();
    gone_rows_.clear();
    const bool compare = have_previous_;
    have_previous_ = true;
    if (!compare) return;
    QSet<QString> now, then;
    now.reserve(qsizetype(rows_.size()));
    for (const RowText& r : rows_) now.insert(r.key);
    then.reserve(qsizetype(before.size()));
    for (const RowText& r : before) then.insert(r.key);
    for (const RowText& r : rows_)
        if (!then.contains(r.key)) new_keys_.insert(r.key);
    // An empty listing is a refused one far more often than a machine whose
    // every socket closed at once: nothing is shown as gone then.
    if (rows_.empty()) return;
    for (const RowText& r : before)
        if (!now.contains(r.key)) gone_rows_.push_back(r);
}

void ConnTab::mark_changes(int gone_from) {
    if (new_keys_.isEmpty() && gone_from >= table->rowCount()) return;
    const QBrush added{QColor(kNewRowColor)}, gone{QColor(kGoneRowColor)};
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* first = table->item(row, kPid);
        if (!first) continue;
        const bool is_gone = row >= gone_from;
        if (!is_gone && !new_keys_.contains(first->data(kSocketKeyRole).toString())) continue;
        if (is_gone) first->setData(kGoneRole, true);
        const QString tip =
            is_gone ? "Cerrada desde el último refresco" : "Nueva desde el último refresco";
        for (int col = 0; col < table->columnCount(); ++col) {
            if (QTableWidgetItem* item = table->item(row, col)) {
                item->setBackground(is_gone ? gone : added);
                item->setToolTip(tip);
            }
        }
    }
}

void ConnTab::_apply_filter() {
    rebuild(nullptr);
}

void ConnTab::rebuild(std::vector<std::unique_ptr<QTableWidgetItem>>* made) {
    const QString needle = filter_edit->text().toLower();
    const bool listen_only = only_listen->isChecked();
    const bool estab_only = only_estab->isChecked();

    std::vector<size_t> shown;
    shown.reserve(_all_conns.size());
    for (size_t i = 0; i < _all_conns.size(); ++i) {
        const ConnectionInfo& c = _all_conns[i];
        if (listen_only && c.state != "LISTEN") continue;
        if (estab_only && c.state != "ESTABLISHED") continue;
        if (!needle.isEmpty() && !rows_[i].search.contains(needle)) continue;
        shown.push_back(i);
    }
    // The sockets gone since the last snapshot stay once more, under the same filters.
    std::vector<const RowText*> gone;
    for (const RowText& r : gone_rows_) {
        if (listen_only && r.cells[9] != "LISTEN") continue;
        if (estab_only && r.cells[9] != "ESTABLISHED") continue;
        if (!needle.isEmpty() && !r.search.contains(needle)) continue;
        gone.push_back(&r);
    }

    // The user's place survives the rebuild: the selected sockets, the one
    // with the focus, and where the view was scrolled to.
    QSet<QString> selected;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        if (const QTableWidgetItem* item = table->item(index.row(), kPid))
            selected.insert(item->data(kSocketKeyRole).toString());
    const QTableWidgetItem* current_item =
        table->currentRow() >= 0 ? table->item(table->currentRow(), kPid) : nullptr;
    const QString current =
        current_item ? current_item->data(kSocketKeyRole).toString() : QString();
    const int vscroll = table->verticalScrollBar()->value();
    const int hscroll = table->horizontalScrollBar()->value();

    // One repaint for the whole rebuild, no re-sorting per inserted row, and
    // column widths measured once at the end instead of after every step
    // (measuring is most of the cost with thousands of rows).
    QHeaderView* header = table->horizontalHeader();
    table->setUpdatesEnabled(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    table->setSortingEnabled(false);
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(shown.size() + gone.size()));
    {
        // One change notice for the whole table instead of one per cell.
        const QSignalBlocker quiet(table->model());
        for (size_t i = 0; i < shown.size(); ++i) {
            const int row = static_cast<int>(i);
            if (!made) {
                _add_row(row, rows_[shown[i]]);
                continue;
            }
            for (int col = 0; col < 11; ++col)
                table->setItem(row, col, (*made)[shown[i] * 11 + col].release());
        }
        for (size_t i = 0; i < gone.size(); ++i)
            _add_row(static_cast<int>(shown.size() + i), *gone[i]);
        mark_changes(static_cast<int>(shown.size()));
    }
    if (table->rowCount() > 0)
        emit table->model()->dataChanged(
            table->model()->index(0, 0),
            table->model()->index(table->rowCount() - 1, table->columnCount() - 1));
    table->setSortingEnabled(true);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);

    if (!selected.isEmpty() || !current.isEmpty()) {
        QItemSelection selection;
        int current_row = -1;
        const int last_column = table->columnCount() - 1;
        for (int r = 0; r < table->rowCount(); ++r) {
            const QTableWidgetItem* first = table->item(r, kPid);
            if (first->data(kGoneRole).toBool()) continue;  // the selection leaves with its socket
            const QString key = first->data(kSocketKeyRole).toString();
            if (selected.contains(key))
                selection.select(table->model()->index(r, 0),
                                 table->model()->index(r, last_column));
            if (key == current) current_row = r;
        }
        QItemSelectionModel* model = table->selectionModel();
        if (current_row >= 0)
            model->setCurrentIndex(table->model()->index(current_row, 0),
                                   QItemSelectionModel::NoUpdate);
        model->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    table->doItemsLayout();  // the scroll ranges of the new rows, before scrolling back
    table->verticalScrollBar()->setValue(vscroll);
    table->horizontalScrollBar()->setValue(hscroll);
    table->setUpdatesEnabled(true);

    conn_count_label->show(
        QString("Mostrando %1 de %2 conexiones").arg(shown.size()).arg(_all_conns.size()));
}

ConnTab::RowText ConnTab::row_text(const ConnectionInfo& c) {
    RowText r;
    r.cells = {QString::number(c.pid),
               process_text(c),
               qs(c.proto),
               qs(c.local_ip),
               QString::number(c.local_port),
               qs(c.local_service),
               qs(c.remote_ip),
               c.remote_port ? QString::number(c.remote_port) : QString(),
               qs(c.remote_service),
               qs(c.state),
               qs(c.user)};
    r.key = socket_key(c);
    r.color = state_color(r.cells[9]);
    r.search = search_text(c);
    r.started = c.start_time;
    r.process = c.process;
    return r;
}

void ConnTab::make_items(const RowText& r, std::vector<std::unique_ptr<QTableWidgetItem>>& out) {
    const QBrush brush{QColor(r.color)};  // one shared brush per row
    int col = 0;
    for (const QString& text : r.cells) {
        auto item = std::make_unique<SortItem>(text);
        item->setForeground(brush);
        if (col == kPid) {
            item->setData(kSocketKeyRole, r.key);
            if (r.started) item->setData(kStartTimeRole, qulonglong(*r.started));
            item->setData(kProcessNameRole, QByteArray::fromStdString(r.process));
        }
        // Numbers keyed here, so that sorting compares them without parsing.
        if ((col == kPid || col == kLocalPort || col == kRemotePort) && !text.isEmpty())
            item->setData(kSortKeyRole, text.toLongLong());
        out.push_back(std::move(item));
        ++col;
    }
}

void ConnTab::_add_row(int row, const RowText& r) {
    std::vector<std::unique_ptr<QTableWidgetItem>> items;
    make_items(r, items);
    for (int col = 0; col < 11; ++col) table->setItem(row, col, items[col].release());
}

void ConnTab::_update_stats(const std::vector<core::connections::InterfaceStats>& stats) {
    QStringList lines;
    for (const auto& s : stats)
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
    auto* menu = new QMenu(this);
    if (fill_menu(*menu)) return menu;
    delete menu;
    return nullptr;
}

bool ConnTab::fill_menu(QMenu& menu_ref) {
    QMenu* menu = &menu_ref;
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return false;
    const int row = rows.first().row();
    const QTableWidgetItem* pid_item = table->item(row, kPid);
    if (!pid_item || pid_item->data(kGoneRole).toBool()) return false;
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
    core::connections::ProcessIdentity who{
        pid, std::nullopt, pid_item->data(kProcessNameRole).toByteArray().toStdString()};
    if (const QVariant v = pid_item->data(kStartTimeRole); v.isValid())
        who.start_time = v.toULongLong();

    if (pid != 0)
        connect(menu->addAction(
                    menu_text(QString("💀 Terminar proceso '%1' (PID %2)").arg(process).arg(pid))),
                &QAction::triggered, this, [this, pid, process, who] { _kill(pid, process, who); });
    ConnectionInfo conn;
    conn.proto = proto.toStdString();
    conn.local_ip = cell(kLocalIp).toStdString();
    conn.local_port = all_digits(port) ? port.toInt() : 0;
    conn.remote_ip = rip.toStdString();
    conn.remote_port = cell(kRemotePort).toInt();
    conn.state = cell(kState).toStdString();
    conn.family = conn.local_ip.find(':') != std::string::npos ? "IPv6" : "IPv4";
    if (backend_.close_connection && core::connections::closable(conn))
        connect(menu->addAction("✂ Cerrar conexión"), &QAction::triggered, this,
                [this, conn] { _close_connection(conn); });
    if (all_digits(port)) {
        const int number = port.toInt();
        connect(menu->addAction(
                    menu_text(QString("🔒 Bloquear puerto %1/%2 (Firewall)").arg(port, proto))),
                &QAction::triggered, this, [this, number, proto] { _block_port(number, proto); });
    }
    if (!rip.isEmpty())
        connect(menu->addAction(menu_text(QString("🚫 Bloquear IP remota %1").arg(rip))),
                &QAction::triggered, this, [this, rip] { _block_rip(rip); });
    return !menu->isEmpty();
}

void ConnTab::_context_menu(const QPoint& pos) {
    // The table's own menu (the row's actions, then "Copiar" and "Exportar CSV…").
    emit table->customContextMenuRequested(pos);
}

void ConnTab::run_action(const QString& title, std::function<core::OpResult()> action,
                         bool refresh_after) {
    QPointer<Job> job = launch(this, [this, title, action, refresh_after](JobControl& c) {
        const core::OpResult r = action();
        c.post([this, title, refresh_after, message = qs(r.message)] {
            backend_.inform(this, title, message);
            if (refresh_after) refresh();
        });
    });
    connect(job, &Job::finished, this, [this, title](JobEnd end, const QString& error) {
        if (end == JobEnd::Failed) backend_.inform(this, title, error);
    });
    std::erase_if(actions_, [](const QPointer<Job>& j) { return j.isNull(); });
    actions_.push_back(job);
}

void ConnTab::_kill(int pid, const QString& process,
                    std::optional<core::connections::ProcessIdentity> as_read) {
    const QString who = process.isEmpty() || process == "?"
                            ? QString("PID %1").arg(pid)
                            : QString("%1 (PID %2)").arg(process).arg(pid);
    if (!backend_.confirm(this, QString("¿Terminar el proceso %1?").arg(who))) return;
    // The process the user saw and confirmed, not whichever holds its id by
    // the time the kill runs.
    const core::connections::ProcessIdentity identity =
        as_read ? *as_read
                : core::connections::ProcessIdentity{pid, std::nullopt, process.toStdString()};
    const auto kill = backend_.kill_process;
    run_action(
        "Quorvel", [kill, identity] { return kill(identity); }, /*refresh_after=*/true);
}

void ConnTab::_close_connection(const ConnectionInfo& c) {
    const auto end = [](const std::string& ip, int port) {
        const QString host = qs(ip);
        return (host.contains(':') ? "[" + host + "]" : host) + ":" + QString::number(port);
    };
    if (!backend_.confirm(this,
                          QString("¿Cerrar la conexión TCP %1 ↔ %2?")
                              .arg(end(c.local_ip, c.local_port), end(c.remote_ip, c.remote_port))))
        return;
    const auto close = backend_.close_connection;
    run_action(
        "Quorvel", [close, c] { return close(c); }, /*refresh_after=*/true);
}

void ConnTab::_block_port(int port, const QString& proto) {
    if (!backend_.confirm(
            this, QString("¿Bloquear el puerto %1/%2 en el firewall?").arg(port).arg(proto)))
        return;
    const auto block = backend_.block_port;
    run_action(
        "Firewall", [block, port, p = proto.toStdString()] { return block(port, p); },
        /*refresh_after=*/false);
}

void ConnTab::_block_rip(const QString& ip) {
    if (!backend_.confirm(this, QString("¿Bloquear la IP remota %1 en el firewall?").arg(ip)))
        return;
    const auto block = backend_.block_ip;
    run_action(
        "Firewall", [block, a = ip.toStdString()] { return block(a); }, /*refresh_after=*/false);
}

}  // namespace ui
