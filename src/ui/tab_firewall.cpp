#include "ui/tab_firewall.h"

#include <QColor>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/helpers.h"
#include "ui/status_line.h"
#include "ui/table_kit.h"

namespace fw = core::firewall;

namespace ui {
namespace {

const char* const PROFILES[] = {"Domain", "Private", "Public"};
const char* const STATE_ON_COLOR = "#27AE60";
const char* const STATE_OFF_COLOR = "#E74C3C";
const char* const STATE_UNREAD_COLOR = "#E67E22";
// Action cell colours; Spanish netsh says "Permitir" / "Bloquear", nft
// "accept" / "drop" / "reject".
const char* const ACTION_ALLOW_COLOR = "#27AE60";
const char* const ACTION_BLOCK_COLOR = "#E74C3C";
const char* const ACTION_OTHER_COLOR = "#AAAAAA";
// nft: rules of other tables are listed, never changed.
const char* const FOREIGN_RULE_COLOR = "#888888";
const int COL_TABLE = 6;

QColor action_color(const QString& action) {
    const QString up = action.toUpper();
    if (up.contains("ALLOW") || up.contains("PERMITIR") || up.startsWith("ACCEPT"))
        return QColor(ACTION_ALLOW_COLOR);
    if (up.contains("BLOCK") || up.contains("BLOQUEAR") || up.startsWith("DROP") ||
        up.startsWith("REJECT"))
        return QColor(ACTION_BLOCK_COLOR);
    return QColor(ACTION_OTHER_COLOR);
}

// Enter in a spin box clicks `button` while it is enabled.
class EnterClicks final : public QObject {
  public:
    EnterClicks(QObject* parent, QPushButton* button) : QObject(parent), button_(button) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && button_ &&
                button_->isEnabled()) {
                button_->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QPointer<QPushButton> button_;
};

void set_single_row(QTableWidget* table, const QString& text) {
    table->setSortingEnabled(false);
    table->setRowCount(0);
    table->insertRow(0);
    table->setItem(0, 0, new SortItem(text));
}

}  // namespace

FirewallTab::FirewallTab(QWidget* parent)
    : QWidget(parent), nft_(fw::backend() == fw::Backend::nft) {
    _build_ui();
    if (!fw::available()) {
        show_unavailable();
        return;
    }
    _load_state();
}

FirewallTab::~FirewallTab() {
    // The job's netsh or nft is killed at once; its late posts find no tab.
    if (job_) job_->cancel();
}

void FirewallTab::show_unavailable() {
    unavailable_ = true;
    unavailable_label_->setText(qs(fw::unavailable_text()));
    unavailable_label_->show();
    for (auto it = state_labels.begin(); it != state_labels.end(); ++it)
        it.value()->setText(QString("%1: no disponible").arg(it.key()));
    other_tables_label_->hide();
    for (QWidget* w : tool_controls_) w->setEnabled(false);
    stop_btn_->setEnabled(false);
}

void FirewallTab::_build_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(make_unavailable_label());
    layout->addWidget(make_state_box());
    layout->addWidget(make_quick_box());
    layout->addLayout(make_load_row());
    // The status line sits right under the controls that start the work.
    layout->addLayout(make_status_row());
    layout->addWidget(make_tables(), 1);
}

QLabel* FirewallTab::make_unavailable_label() {
    unavailable_label_ = new QLabel;
    unavailable_label_->setObjectName("unavailable_label");
    unavailable_label_->setWordWrap(true);
    unavailable_label_->setStyleSheet("color: #E74C3C; font-weight: bold; padding: 4px;");
    unavailable_label_->hide();
    return unavailable_label_;
}

QGroupBox* FirewallTab::make_state_box() {
    auto* state_box =
        new QGroupBox(nft_ ? "Estado del cortafuegos (nftables)" : "Estado del Firewall Windows");
    state_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* box_layout = new QVBoxLayout(state_box);
    auto* state_row = new QHBoxLayout;
    box_layout->addLayout(state_row);
    // nft has no profiles: one line for the program's own table, and one
    // naming the other tables, which still apply whatever this table says.
    other_tables_label_ = new QLabel;
    other_tables_label_->setObjectName("other_tables_label");
    other_tables_label_->setWordWrap(true);
    other_tables_label_->setVisible(false);
    box_layout->addWidget(other_tables_label_);
    const QStringList profiles = nft_ ? QStringList{qs(std::string(fw::OWN_STATE_KEY))}
                                      : QStringList{PROFILES[0], PROFILES[1], PROFILES[2]};
    for (const QString& profile : profiles) {
        auto* label = new QLabel(QString("%1: ...").arg(profile));
        label->setObjectName(QString("state_%1_label").arg(profile.toLower()));
        label->setStyleSheet("font-weight: bold; padding: 4px 12px;");
        state_labels.insert(profile, label);
        state_row->addWidget(label);
    }
    state_row->addStretch();
    auto* fw_on_btn =
        named_button(nft_ ? "✅ Activar reglas Quorvel" : "✅ Activar Firewall (all)", "fw_on_btn");
    auto* fw_off_btn = named_button(
        nft_ ? "❌ Desactivar reglas Quorvel" : "❌ Desactivar Firewall (all)", "fw_off_btn");
    state_row->addWidget(fw_on_btn);
    state_row->addWidget(fw_off_btn);
    tool_controls_ << fw_on_btn << fw_off_btn;
    connect(fw_on_btn, &QPushButton::clicked, this, [this] { _set_fw(true); });
    connect(fw_off_btn, &QPushButton::clicked, this, [this] { _set_fw(false); });
    return state_box;
}

QGroupBox* FirewallTab::make_quick_box() {
    auto* quick_box = new QGroupBox("Acción rápida");
    quick_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* form = new QFormLayout(quick_box);
    form->addRow("Puerto:", make_port_row());
    form->addRow("IP:", make_ip_row());
    tool_controls_ << quick_box;
    return quick_box;
}

QHBoxLayout* FirewallTab::make_port_row() {
    auto* port_row = new QHBoxLayout;
    port_spin = new QSpinBox;
    port_spin->setObjectName("port_spin");
    port_spin->setRange(1, 65535);
    port_spin->setValue(8080);
    proto_combo = new QComboBox;
    proto_combo->setObjectName("proto_combo");
    proto_combo->addItems({"TCP", "UDP", "Any"});
    dir_combo = new QComboBox;
    dir_combo->setObjectName("dir_combo");
    dir_combo->addItems({"in", "out"});
    auto* block_port_btn = named_button("🔒 Bloquear Puerto", "block_port_btn");
    auto* allow_port_btn = named_button("✅ Permitir Puerto", "allow_port_btn");
    for (QWidget* w : {static_cast<QWidget*>(port_spin), static_cast<QWidget*>(proto_combo),
                       static_cast<QWidget*>(dir_combo), static_cast<QWidget*>(block_port_btn),
                       static_cast<QWidget*>(allow_port_btn)})
        port_row->addWidget(w);
    port_row->addStretch();
    connect(block_port_btn, &QPushButton::clicked, this, &FirewallTab::_block_port);
    connect(allow_port_btn, &QPushButton::clicked, this, &FirewallTab::_allow_port);
    port_spin->installEventFilter(new EnterClicks(port_spin, block_port_btn));
    return port_row;
}

QHBoxLayout* FirewallTab::make_ip_row() {
    auto* ip_row = new QHBoxLayout;
    ip_edit = new QLineEdit;
    ip_edit->setObjectName("ip_edit");
    ip_edit->setPlaceholderText("192.168.1.X");
    ip_dir_combo = new QComboBox;
    ip_dir_combo->setObjectName("ip_dir_combo");
    ip_dir_combo->addItems({"in", "out"});
    auto* block_ip_btn = named_button("🚫 Bloquear IP", "block_ip_btn");
    auto* unblock_ip_btn = named_button("✅ Desbloquear IP", "unblock_ip_btn");
    for (QWidget* w : {static_cast<QWidget*>(ip_edit), static_cast<QWidget*>(ip_dir_combo),
                       static_cast<QWidget*>(block_ip_btn), static_cast<QWidget*>(unblock_ip_btn)})
        ip_row->addWidget(w);
    connect(block_ip_btn, &QPushButton::clicked, this, &FirewallTab::_block_ip);
    connect(unblock_ip_btn, &QPushButton::clicked, this, &FirewallTab::_unblock_ip);
    enter_runs(ip_edit, block_ip_btn);
    return ip_row;
}

QHBoxLayout* FirewallTab::make_load_row() {
    auto* load_row = new QHBoxLayout;
    auto* load_in_btn = named_button("↓ Cargar reglas IN", "load_in_btn");
    auto* load_out_btn = named_button("↓ Cargar reglas OUT", "load_out_btn");
    auto* load_blocked_btn = named_button("↓ IPs bloqueadas", "load_blocked_btn");
    stop_btn_ = named_button("⏹ Detener", "stop_btn");
    stop_btn_->setEnabled(false);
    auto* delete_btn = named_button("🗑 Eliminar regla seleccionada", "delete_rule_btn");
    load_row->addWidget(load_in_btn);
    load_row->addWidget(load_out_btn);
    load_row->addWidget(load_blocked_btn);
    load_row->addWidget(stop_btn_);
    load_row->addStretch();
    load_row->addWidget(delete_btn);
    tool_controls_ << load_in_btn << load_out_btn << load_blocked_btn << delete_btn;
    connect(load_in_btn, &QPushButton::clicked, this, &FirewallTab::_load_rules_in);
    connect(load_out_btn, &QPushButton::clicked, this, &FirewallTab::_load_rules_out);
    connect(load_blocked_btn, &QPushButton::clicked, this, &FirewallTab::_load_blocked_ips);
    connect(delete_btn, &QPushButton::clicked, this, &FirewallTab::_delete_selected_rule);
    connect(stop_btn_, &QPushButton::clicked, this, &FirewallTab::_stop);
    return load_row;
}

QHBoxLayout* FirewallTab::make_status_row() {
    auto* status_row = new QHBoxLayout;
    busy_bar_ = new QProgressBar;
    busy_bar_->setObjectName("busy_bar");
    busy_bar_->setRange(0, 0);
    busy_bar_->setMaximumWidth(160);
    busy_bar_->setMaximumHeight(14);
    busy_bar_->setTextVisible(false);
    busy_bar_->hide();
    status_label_ = new StatusLine("status_label");
    status_label_->set_hidden_when_empty(true);
    status_row->addWidget(busy_bar_);
    status_row->addWidget(status_label_, 1);
    return status_row;
}

QTabWidget* FirewallTab::make_tables() {
    tabs_widget = new QTabWidget;
    tabs_widget->setObjectName("tabs_widget");
    rules_in_table = _make_rules_table();
    rules_in_table->setObjectName("rules_in_table");
    rules_out_table = _make_rules_table();
    rules_out_table->setObjectName("rules_out_table");
    blocked_ips_table = new QTableWidget(0, 3);
    blocked_ips_table->setObjectName("blocked_ips_table");
    blocked_ips_table->setHorizontalHeaderLabels({"IP", "Regla", "Dirección"});
    blocked_ips_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    blocked_ips_table->verticalHeader()->hide();  // no row numbers, as in every table
    blocked_ips_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    blocked_ips_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    blocked_ips_table->setSortingEnabled(true);
    // Listing order until the user picks a column.
    blocked_ips_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    tabs_widget->addTab(rules_in_table, "Reglas Entrada (IN)");
    tabs_widget->addTab(rules_out_table, "Reglas Salida (OUT)");
    tabs_widget->addTab(blocked_ips_table, "IPs Bloqueadas");
    install_table_menu(rules_in_table, "reglas_entrada");
    install_table_menu(rules_out_table, "reglas_salida");
    install_table_menu(blocked_ips_table, "ips_bloqueadas");
    return tabs_widget;
}

QTableWidget* FirewallTab::_make_rules_table() {
    // Windows has one firewall; nft rules sit in tables and chains.
    QStringList headers = {"Nombre",    "Protocolo", "Puerto Local",
                           "IP Remota", "Acción",    "Habilitada"};
    if (nft_) headers << "Tabla / Cadena";
    auto* table = new QTableWidget(0, headers.size());
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setSortingEnabled(true);
    // Listing order until the user picks a column.
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    return table;
}

// ---- Jobs --------------------------------------------------------------------

void FirewallTab::set_busy(bool busy, bool stoppable) {
    if (!unavailable_)
        for (QWidget* w : tool_controls_) w->setEnabled(!busy);
    stop_btn_->setEnabled(busy && stoppable);
    busy_bar_->setVisible(busy);
}

void FirewallTab::start_job(const QString& busy_text, bool stoppable, Work work, OnEnd on_end) {
    if (job_) return;
    status_label_->show(busy_text);
    set_busy(true, stoppable);
    job_ = launch(this, std::move(work));
    connect(job_, &Job::progress, this, [this](qint64, qint64, const QString& text) {
        if (!text.isEmpty()) status_label_->show(text);
    });
    connect(job_, &Job::finished, this,
            [this, on_end = std::move(on_end)](JobEnd end, const QString& error) {
                set_busy(false, false);
                on_end(end, error);
            });
}

void FirewallTab::_stop() {
    if (job_) job_->cancel();
}

void FirewallTab::apply_states(const fw::ProfileStates& states) {
    for (const auto& [profile, state] : states) {
        QLabel* label = state_labels.value(qs(profile));
        if (!label) continue;
        const char* color = state == "ON" ? STATE_ON_COLOR : STATE_OFF_COLOR;
        label->setStyleSheet(QString("font-weight:bold;padding:4px 12px;color:%1;").arg(color));
        label->setText(QString("%1: %2").arg(qs(profile), qs(state)));
        label->setToolTip({});
    }
}

namespace {

// Why the state could not be read, in a few words: nft's refusal to a user
// without the rights, or the first line of what it said.
QString state_unread_reason(const QString& error) {
    const QString first = error.trimmed().section('\n', 0, 0).trimmed();
    if (first.contains("not permitted", Qt::CaseInsensitive) ||
        first.contains("must be root", Qt::CaseInsensitive) ||
        first.contains("Permission denied", Qt::CaseInsensitive))
        return "requiere root";
    if (first.isEmpty()) return "no se pudo leer";
    return first.size() > 60 ? first.left(59) + QChar(0x2026) : first;
}

}  // namespace

void FirewallTab::show_state_unread(const QString& error) {
    for (auto it = state_labels.begin(); it != state_labels.end(); ++it) {
        QLabel* label = it.value();
        label->setStyleSheet(
            QString("font-weight:bold;padding:4px 12px;color:%1;").arg(STATE_UNREAD_COLOR));
        label->setText(QString("%1: ? — %2").arg(it.key(), state_unread_reason(error)));
        label->setToolTip(error.trimmed());
    }
}

void FirewallTab::_load_state() {
    start_job(
        "Leyendo el estado de los perfiles…", true,
        [this](JobControl& c) {
            const auto states = fw::get_firewall_state(c.cancel_flag());
            if (c.cancelled()) return;
            c.post([this, states] { apply_states(states); });
            if (nft_) read_other_tables(c, !states.empty());
        },
        [this](JobEnd end, const QString& error) {
            if (end == JobEnd::Cancelled)
                status_label_->show("Lectura del estado detenida por el usuario.");
            else if (end == JobEnd::Failed)
                status_label_->show("Error: " + error, Tone::error);
            else
                status_label_->show({});
        });
}

void FirewallTab::read_other_tables(JobControl& c, bool state_read) {
    const auto tables = fw::read_other_tables(c.cancel_flag());
    if (c.cancelled()) return;
    if (!tables.entries) {
        // The same listing failed for the state: the line says why.
        if (!state_read) c.post([this, error = qs(tables.message)] { show_state_unread(error); });
        return;
    }
    QStringList names;
    for (const auto& name : *tables.entries) names << qs(name);
    c.post([this, names] {
        other_tables_label_->setText(
            names.isEmpty()
                ? QString("No hay otras tablas de nftables en el sistema.")
                : QString("Las otras tablas del sistema siguen aplicándose, sea cual sea este "
                          "estado: %1.")
                      .arg(names.join(", ")));
        other_tables_label_->show();
    });
}

void FirewallTab::_set_fw(bool enable) {
    const QString question =
        nft_ ? "¿Suspender las reglas de Quorvel? Las otras tablas del sistema siguen aplicándose."
             : "¿Desactivar el Firewall en todos los perfiles?";
    if (!enable && !confirm(this, "Confirmar", question, true)) return;
    start_job(
        enable ? "Activando el Firewall…" : "Desactivando el Firewall…", false,
        [this, enable](JobControl& c) {
            const auto result = fw::set_firewall_state(enable);
            const bool available = fw::available();
            c.post([this, result, available] {
                if (!result.success && !available) {
                    QMessageBox::warning(this, "Firewall", "Error: " + qs(result.message));
                    show_unavailable();
                    return;
                }
                if (!result.success)
                    QMessageBox::warning(
                        this, "Firewall",
                        "Error: " + qs(result.message) +
                            QString("\n(¿%1?)").arg(nft_ ? "root" : "Administrador"));
            });
            if (!available) return;
            const auto states = fw::get_firewall_state(c.cancel_flag());
            c.post([this, states] { apply_states(states); });
            if (nft_) read_other_tables(c, !states.empty());
        },
        [this](JobEnd end, const QString& error) {
            if (end == JobEnd::Failed)
                status_label_->show("Error: " + error, Tone::error);
            else
                status_label_->show({});
        });
}

void FirewallTab::show_result(const core::OpResult& result) {
    QMessageBox::information(this, "Firewall", qs(result.message));
}

void FirewallTab::run_change(const QString& busy_text, std::function<core::OpResult()> change) {
    start_job(
        busy_text, false,
        [this, change = std::move(change)](JobControl& c) {
            const auto result = change();
            c.post([this, result] {
                status_label_->show(qs(result.message), result.success ? Tone::done : Tone::error);
                show_result(result);
            });
        },
        [this](JobEnd end, const QString& error) {
            if (end == JobEnd::Failed) status_label_->show("Error: " + error, Tone::error);
        });
}

void FirewallTab::_block_port() {
    const int port = port_spin->value();
    const std::string proto = proto_combo->currentText().toStdString();
    const std::string dir = dir_combo->currentText().toStdString();
    if (!confirm(this, "Confirmar",
                 QString("¿Bloquear el puerto %1/%2 (%3)?").arg(port).arg(qs(proto), qs(dir)),
                 true))
        return;
    run_change("Bloqueando el puerto…", [=] { return fw::block_port(port, proto, dir); });
}

void FirewallTab::_allow_port() {
    const int port = port_spin->value();
    const std::string proto = proto_combo->currentText().toStdString();
    const std::string dir = dir_combo->currentText().toStdString();
    run_change("Permitiendo el puerto…", [=] { return fw::allow_port(port, proto, dir); });
}

void FirewallTab::_block_ip() {
    const QString ip = ip_edit->text().trimmed();
    if (ip.isEmpty()) return;
    const std::string dir = ip_dir_combo->currentText().toStdString();
    // Refused at once: a question about an address that cannot be blocked helps no one.
    if (!fw::is_valid_ip(ip.toStdString())) {
        show_result({false, "IP " + ip.toStdString() + " no válida."});
        return;
    }
    if (!confirm(this, "Confirmar", QString("¿Bloquear la IP %1 (%2)?").arg(ip, qs(dir)), true))
        return;
    run_change("Bloqueando la IP…", [ip = ip.toStdString(), dir] { return fw::block_ip(ip, dir); });
}

void FirewallTab::_unblock_ip() {
    const QString ip = ip_edit->text().trimmed();
    if (ip.isEmpty()) return;
    const std::string dir = ip_dir_combo->currentText().toStdString();
    run_change("Desbloqueando la IP…",
               [ip = ip.toStdString(), dir] { return fw::unblock_ip(ip, dir); });
}

void FirewallTab::_load_rules_in() {
    _load_rules_to_table(rules_in_table, "in");
}

void FirewallTab::_load_rules_out() {
    _load_rules_to_table(rules_out_table, "out");
}

void FirewallTab::_load_rules_to_table(QTableWidget* table, const QString& direction) {
    if (job_) return;
    set_single_row(table, "Cargando...");
    const QString what = direction.toUpper();
    QPointer<QTableWidget> target = table;
    start_job(
        QString("Cargando reglas %1…").arg(what), true,
        [this, target, dir = direction.toStdString()](JobControl& c) {
            auto listing = fw::read_rules(dir, c.cancel_flag());
            if (c.cancelled()) return;
            if (!listing.entries) {
                c.fail(qs(listing.message));
                return;
            }
            c.post([target, rules = std::move(*listing.entries)] {
                if (target) _fill_rules(target, rules);
            });
        },
        [this, target, what](JobEnd end, const QString& error) {
            if (!target) return;
            if (end == JobEnd::Completed) {
                QString text = QString("Reglas %1: %2 reglas.").arg(what).arg(target->rowCount());
                for (int row = 0; row < target->rowCount(); ++row)
                    if (const auto* action = target->item(row, 4);
                        action && !action->toolTip().isEmpty()) {
                        text += " ⚠ " + action->toolTip();
                        break;
                    }
                status_label_->show(text, Tone::done);
            } else if (end == JobEnd::Cancelled) {
                target->setRowCount(0);
                status_label_->show(
                    QString("Carga de reglas %1 detenida por el usuario (0 reglas).").arg(what));
            } else {
                set_single_row(target, error);
                status_label_->show("Error: " + error, Tone::error);
                if (!fw::available()) show_unavailable();
            }
        });
}

void FirewallTab::_fill_rules(QTableWidget* table, const RuleList& rules) {
    table->setSortingEnabled(false);
    table->setRowCount(0);
    for (const auto& rule : rules) {
        const QString name = qs(fw::rule_value(rule, fw::KEYS_NAME));
        if (name.isEmpty()) continue;
        const QString action = qs(fw::rule_value(rule, fw::KEYS_ACTION));
        const QString table_name = qs(fw::rule_value(rule, fw::KEYS_TABLE));
        const QString chain = qs(fw::rule_value(rule, fw::KEYS_CHAIN));
        const QString cells[] = {name,
                                 qs(fw::rule_value(rule, fw::KEYS_PROTOCOL)),
                                 qs(fw::rule_value(rule, fw::KEYS_LOCAL_PORT)),
                                 qs(fw::rule_value(rule, fw::KEYS_REMOTE_IP)),
                                 action,
                                 qs(fw::rule_value(rule, fw::KEYS_ENABLED)),
                                 table_name.isEmpty() ? QString() : table_name + " / " + chain};
        const int row = table->rowCount();
        table->insertRow(row);
        for (int col = 0; col < table->columnCount(); ++col)
            table->setItem(row, col, new SortItem(cells[col]));
        // What deletion needs to single this rule out among those of its name.
        QStringList details{cells[1], cells[2], qs(fw::rule_value(rule, fw::KEYS_REMOTE_PORT))};
        const QString own = qs(fw::rule_value(rule, fw::KEYS_OWN));
        if (!own.isEmpty()) details << own << qs(fw::rule_value(rule, fw::KEYS_HANDLE)) << cells[6];
        table->item(row, 0)->setData(Qt::UserRole, details);
        table->item(row, 4)->setForeground(action_color(action));
        mark_nft_rule(table, row, rule);
    }
    table->setSortingEnabled(true);
}

void FirewallTab::mark_nft_rule(QTableWidget* table, int row, const fw::FirewallRule& rule) {
    const std::string own = fw::rule_value(rule, fw::KEYS_OWN);
    if (own.empty()) return;
    QTableWidgetItem* name = table->item(row, 0);
    if (own == "yes") {
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        name->setToolTip("Regla de Quorvel: se puede eliminar.");
    } else {
        name->setForeground(QColor(FOREIGN_RULE_COLOR));
        name->setToolTip(QString("Regla de la tabla %1: solo se muestra; Quorvel no la cambia.")
                             .arg(table->item(row, COL_TABLE)->text()));
    }
    const QString details = qs(fw::rule_value(rule, fw::KEYS_DETAILS));
    if (!details.isEmpty()) table->item(row, 1)->setToolTip(details);
    const QString warning = qs(fw::rule_value(rule, fw::KEYS_WARNING));
    if (!warning.isEmpty()) {
        QTableWidgetItem* action = table->item(row, 4);
        action->setText("⚠ " + action->text());
        action->setToolTip(warning);
    }
}

void FirewallTab::_load_blocked_ips() {
    if (job_) return;
    blocked_ips_table->setSortingEnabled(false);
    blocked_ips_table->setRowCount(0);
    if (!fw::available()) {
        show_unavailable();
        return;
    }
    start_job(
        "Cargando IPs bloqueadas…", true,
        [this](JobControl& c) {
            auto listing = fw::read_blocked_ips(c.cancel_flag());
            if (c.cancelled()) return;
            if (!listing.entries) {
                c.fail(qs(listing.message));
                return;
            }
            c.post([this, entries = std::move(*listing.entries)] {
                QTableWidget* table = blocked_ips_table;
                table->setSortingEnabled(false);
                for (const auto& entry : entries) {
                    const int row = table->rowCount();
                    table->insertRow(row);
                    table->setItem(row, 0, new SortItem(qs(entry.ip)));
                    table->setItem(row, 1, new SortItem(qs(entry.rule)));
                    table->setItem(row, 2, new SortItem(qs(entry.direction)));
                }
                table->setSortingEnabled(true);
            });
        },
        [this](JobEnd end, const QString& error) {
            blocked_ips_table->setSortingEnabled(true);
            if (end == JobEnd::Completed)
                status_label_->show(
                    QString("IPs bloqueadas: %1.").arg(blocked_ips_table->rowCount()), Tone::done);
            else if (end == JobEnd::Cancelled)
                status_label_->show("Carga de IPs bloqueadas detenida por el usuario (0 IPs).");
            else
                status_label_->show("Error: " + error, Tone::error);
            if (end == JobEnd::Failed && !fw::available()) show_unavailable();
        });
}

void FirewallTab::_delete_selected_rule() {
    QTableWidget* table = nullptr;
    std::string direction;
    if (tabs_widget->currentIndex() == 0) {
        table = rules_in_table;
        direction = "in";
    }
    if (tabs_widget->currentIndex() == 1) {
        table = rules_out_table;
        direction = "out";
    }
    if (!table) return;
    QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    std::sort(rows.begin(), rows.end());
    const QTableWidgetItem* cell = table->item(rows.first().row(), 0);
    if (!cell) return;
    const QString name = cell->text();
    const QStringList details = cell->data(Qt::UserRole).toStringList();
    // nft: only the program's own table is ever changed.
    if (details.size() == 6 && details[3] != "yes") {
        show_result({false, QString("La regla %1 es de la tabla %2: Quorvel no la elimina.")
                                .arg(name, details[5])
                                .toStdString()});
        return;
    }
    if (!confirm(this, "Confirmar", "¿Eliminar la regla:\n" + name + "?", true)) return;
    fw::FirewallRule rule;
    if (details.size() >= 3)
        rule = {{"protocol", details[0].toStdString()},
                {"localport", details[1].toStdString()},
                {"remoteport", details[2].toStdString()}};
    if (details.size() == 6) rule["handle"] = details[4].toStdString();
    run_change("Eliminando la regla…", [name = name.toStdString(), direction, rule] {
        return fw::delete_rule(name, direction, rule);
    });
}

}  // namespace ui
