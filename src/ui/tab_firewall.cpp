#include "ui/tab_firewall.h"

#include <QColor>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/helpers.h"

namespace fw = core::firewall;

namespace ui {
namespace {

const char* const PROFILES[] = {"Domain", "Private", "Public"};
const char* const STATE_ON_COLOR = "#27AE60";
const char* const STATE_OFF_COLOR = "#E74C3C";
// Action cell colours; Spanish netsh says "Permitir" / "Bloquear".
const char* const ACTION_ALLOW_COLOR = "#27AE60";
const char* const ACTION_BLOCK_COLOR = "#E74C3C";
const char* const ACTION_OTHER_COLOR = "#AAAAAA";

QColor action_color(const QString& action) {
    const QString up = action.toUpper();
    if (up.contains("ALLOW") || up.contains("PERMITIR")) return QColor(ACTION_ALLOW_COLOR);
    if (up.contains("BLOCK") || up.contains("BLOQUEAR")) return QColor(ACTION_BLOCK_COLOR);
    return QColor(ACTION_OTHER_COLOR);
}

}  // namespace

RulesWorker::RulesWorker(const QString& direction) : direction_(direction.toStdString()) {}

void RulesWorker::run() {
    if (!fw::available()) {
        emit rules_ready({});
        emit failed(qs(std::string(fw::kNotAvailable)));
        return;
    }
    run_guarded([this] { emit rules_ready(fw::get_rules(direction_)); },
                [this](const QString& text) {
                    emit rules_ready({});
                    emit failed(text);
                });
}

FirewallTab::FirewallTab(QWidget* parent) : QWidget(parent) {
    _build_ui();
    if (!fw::available()) {
        show_unavailable();
        return;
    }
    _load_state();
}

void FirewallTab::show_unavailable() {
    unavailable_label_->setText(qs(std::string(fw::kNotAvailable)));
    unavailable_label_->show();
    for (auto it = state_labels.begin(); it != state_labels.end(); ++it)
        it.value()->setText(QString("%1: no disponible").arg(it.key()));
    for (QWidget* w : netsh_controls_) w->setEnabled(false);
}

void FirewallTab::_build_ui() {
    auto* layout = new QVBoxLayout(this);

    unavailable_label_ = new QLabel;
    unavailable_label_->setObjectName("unavailable_label");
    unavailable_label_->setWordWrap(true);
    unavailable_label_->setStyleSheet("color: #E74C3C; font-weight: bold; padding: 4px;");
    unavailable_label_->hide();
    layout->addWidget(unavailable_label_);

    auto* state_box = new QGroupBox("Estado del Firewall Windows");
    auto* state_row = new QHBoxLayout(state_box);
    for (const char* profile : PROFILES) {
        auto* label = new QLabel(QString("%1: ...").arg(profile));
        label->setObjectName(QString("state_%1_label").arg(QString(profile).toLower()));
        label->setStyleSheet("font-weight: bold; padding: 4px 12px;");
        state_labels.insert(profile, label);
        state_row->addWidget(label);
    }
    state_row->addStretch();
    auto* fw_on_btn = named_button("✅ Activar Firewall (all)", "fw_on_btn");
    auto* fw_off_btn = named_button("❌ Desactivar Firewall (all)", "fw_off_btn");
    state_row->addWidget(fw_on_btn);
    state_row->addWidget(fw_off_btn);
    layout->addWidget(state_box);

    auto* quick_box = new QGroupBox("Acción rápida");
    auto* form = new QFormLayout(quick_box);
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
    form->addRow("Puerto:", port_row);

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
    form->addRow("IP:", ip_row);
    layout->addWidget(quick_box);

    auto* load_row = new QHBoxLayout;
    auto* load_in_btn = named_button("↓ Cargar reglas IN", "load_in_btn");
    auto* load_out_btn = named_button("↓ Cargar reglas OUT", "load_out_btn");
    auto* load_blocked_btn = named_button("↓ IPs bloqueadas", "load_blocked_btn");
    auto* delete_btn = named_button("🗑 Eliminar regla seleccionada", "delete_rule_btn");
    load_row->addWidget(load_in_btn);
    load_row->addWidget(load_out_btn);
    load_row->addWidget(load_blocked_btn);
    load_row->addStretch();
    load_row->addWidget(delete_btn);
    layout->addLayout(load_row);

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
    tabs_widget->addTab(rules_in_table, "Reglas Entrada (IN)");
    tabs_widget->addTab(rules_out_table, "Reglas Salida (OUT)");
    tabs_widget->addTab(blocked_ips_table, "IPs Bloqueadas");
    layout->addWidget(tabs_widget);

    netsh_controls_ = {fw_on_btn,    fw_off_btn,       quick_box, load_in_btn,
                       load_out_btn, load_blocked_btn, delete_btn};

    connect(fw_on_btn, &QPushButton::clicked, this, [this] { _set_fw(true); });
    connect(fw_off_btn, &QPushButton::clicked, this, [this] { _set_fw(false); });
    connect(block_port_btn, &QPushButton::clicked, this, &FirewallTab::_block_port);
    connect(allow_port_btn, &QPushButton::clicked, this, &FirewallTab::_allow_port);
    connect(block_ip_btn, &QPushButton::clicked, this, &FirewallTab::_block_ip);
    connect(unblock_ip_btn, &QPushButton::clicked, this, &FirewallTab::_unblock_ip);
    connect(load_in_btn, &QPushButton::clicked, this, &FirewallTab::_load_rules_in);
    connect(load_out_btn, &QPushButton::clicked, this, &FirewallTab::_load_rules_out);
    connect(load_blocked_btn, &QPushButton::clicked, this, &FirewallTab::_load_blocked_ips);
    connect(delete_btn, &QPushButton::clicked, this, &FirewallTab::_delete_selected_rule);
}

QTableWidget* FirewallTab::_make_rules_table() {
    auto* table = new QTableWidget(0, 6);
    table->setHorizontalHeaderLabels(
        {"Nombre", "Protocolo", "Puerto Local", "IP Remota", "Acción", "Habilitada"});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setSortingEnabled(false);
    return table;
}

void FirewallTab::_load_state() {
    const auto states = fw::get_firewall_state();
    for (const auto& [profile, state] : states) {
        QLabel* label = state_labels.value(qs(profile));
        if (!label) continue;
        const char* color = state == "ON" ? STATE_ON_COLOR : STATE_OFF_COLOR;
        label->setStyleSheet(QString("font-weight:bold;padding:4px 12px;color:%1;").arg(color));
        label->setText(QString("%1: %2").arg(qs(profile), qs(state)));
    }
}

void FirewallTab::_set_fw(bool enable) {
    const auto result = fw::set_firewall_state(enable);
    if (!result.success && !fw::available()) {
        QMessageBox::warning(this, "Firewall", "Error: " + qs(result.message));
        show_unavailable();
        return;
    }
    if (!result.success)
        QMessageBox::warning(this, "Firewall",
                             "Error: " + qs(result.message) + "\n(¿Administrador?)");
    _load_state();
}

void FirewallTab::show_result(const core::OpResult& result) {
    QMessageBox::information(this, "Firewall", qs(result.message));
}

void FirewallTab::_block_port() {
    show_result(fw::block_port(port_spin->value(), proto_combo->currentText().toStdString(),
                               dir_combo->currentText().toStdString()));
}

void FirewallTab::_allow_port() {
    show_result(fw::allow_port(port_spin->value(), proto_combo->currentText().toStdString(),
                               dir_combo->currentText().toStdString()));
}

void FirewallTab::_block_ip() {
    const QString ip = ip_edit->text().trimmed();
    if (ip.isEmpty()) return;
    show_result(fw::block_ip(ip.toStdString(), ip_dir_combo->currentText().toStdString()));
}

void FirewallTab::_unblock_ip() {
    const QString ip = ip_edit->text().trimmed();
    if (ip.isEmpty()) return;
    show_result(fw::unblock_ip(ip.toStdString(), ip_dir_combo->currentText().toStdString()));
}

void FirewallTab::_load_rules_in() {
    _load_rules_to_table(rules_in_table, "in");
}

void FirewallTab::_load_rules_out() {
    _load_rules_to_table(rules_out_table, "out");
}

void FirewallTab::_load_rules_to_table(QTableWidget* table, const QString& direction) {
    table->setRowCount(0);
    table->insertRow(0);
    table->setItem(0, 0, new QTableWidgetItem("Cargando..."));

    auto* worker = new RulesWorker(direction);
    rw = worker;
    rt = worker_thread(worker);
    // Delivered to the table itself, so a listing that outlives the tab is dropped.
    connect(rw, &RulesWorker::rules_ready, table,
            [table](const RuleList& rules) { _fill_rules(table, rules); });
    connect(rw, &RulesWorker::failed, table, [table](const QString& text) {
        table->setRowCount(1);
        table->setItem(0, 0, new QTableWidgetItem(text));
    });
    // Direct: the thread ends even when the GUI loop has already stopped.
    connect(rw, &RulesWorker::rules_ready, rt, &QThread::quit, Qt::DirectConnection);
    rt->start();
}

void FirewallTab::_fill_rules(QTableWidget* table, const RuleList& rules) {
    table->setRowCount(0);
    for (const auto& rule : rules) {
        const QString name = qs(fw::rule_value(rule, fw::KEYS_NAME));
        if (name.isEmpty()) continue;
        const QString action = qs(fw::rule_value(rule, fw::KEYS_ACTION));
        const QString cells[] = {name,
                                 qs(fw::rule_value(rule, fw::KEYS_PROTOCOL)),
                                 qs(fw::rule_value(rule, fw::KEYS_LOCAL_PORT)),
                                 qs(fw::rule_value(rule, fw::KEYS_REMOTE_IP)),
                                 action,
                                 qs(fw::rule_value(rule, fw::KEYS_ENABLED))};
        const int row = table->rowCount();
        table->insertRow(row);
        for (int col = 0; col < 6; ++col)
            table->setItem(row, col, new QTableWidgetItem(cells[col]));
        // What deletion needs to single this rule out among those of its name.
        table->item(row, 0)->setData(
            Qt::UserRole,
            QStringList{cells[1], cells[2], qs(fw::rule_value(rule, fw::KEYS_REMOTE_PORT))});
        table->item(row, 4)->setForeground(action_color(action));
    }
}

void FirewallTab::_load_blocked_ips() {
    blocked_ips_table->setRowCount(0);
    if (!fw::available()) {
        show_unavailable();
        return;
    }
    for (const auto& entry : fw::get_blocked_ips()) {
        const int row = blocked_ips_table->rowCount();
        blocked_ips_table->insertRow(row);
        blocked_ips_table->setItem(row, 0, new QTableWidgetItem(qs(entry.ip)));
        blocked_ips_table->setItem(row, 1, new QTableWidgetItem(qs(entry.rule)));
        blocked_ips_table->setItem(row, 2, new QTableWidgetItem(qs(entry.direction)));
    }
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
    const auto answer =
        QMessageBox::question(this, "Confirmar", "¿Eliminar la regla:\n" + name + "?",
                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    const QStringList details = cell->data(Qt::UserRole).toStringList();
    fw::FirewallRule rule;
    if (details.size() == 3)
        rule = {{"protocol", details[0].toStdString()},
                {"localport", details[1].toStdString()},
                {"remoteport", details[2].toStdString()}};
    show_result(fw::delete_rule(name.toStdString(), direction, rule));
}

}  // namespace ui
