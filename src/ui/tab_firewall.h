#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

#include "core/firewall.h"

class QLabel;
class QLineEdit;
class QComboBox;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QThread;

namespace ui {

using RuleList = std::vector<core::firewall::FirewallRule>;

// Runs one rule listing off the GUI thread.
class RulesWorker final : public QObject {
    Q_OBJECT

  public:
    explicit RulesWorker(const QString& direction);

  public slots:
    void run();

  signals:
    void rules_ready(const ui::RuleList& rules);
    // The listing ended in a fault, after an empty `rules_ready`.
    void failed(const QString& text);

  private:
    std::string direction_;
};

class FirewallTab final : public QWidget {
    Q_OBJECT

  public:
    explicit FirewallTab(QWidget* parent = nullptr);

  private slots:
    void _set_fw(bool enable);
    void _block_port();
    void _allow_port();
    void _block_ip();
    void _unblock_ip();
    void _load_rules_in();
    void _load_rules_out();
    void _load_blocked_ips();
    void _delete_selected_rule();

  private:
    void _build_ui();
    void _load_state();
    QTableWidget* _make_rules_table();
    void _load_rules_to_table(QTableWidget* table, const QString& direction);
    static void _fill_rules(QTableWidget* table, const RuleList& rules);
    void show_result(const core::OpResult& result);
    // Where netsh does not exist: says so once and turns off what needs it.
    void show_unavailable();

    QMap<QString, QLabel*> state_labels;
    QLabel* unavailable_label_ = nullptr;
    // Everything that runs netsh.
    QList<QWidget*> netsh_controls_;
    QSpinBox* port_spin = nullptr;
    QComboBox* proto_combo = nullptr;
    QComboBox* dir_combo = nullptr;
    QLineEdit* ip_edit = nullptr;
    QComboBox* ip_dir_combo = nullptr;
    QTabWidget* tabs_widget = nullptr;
    QTableWidget* rules_in_table = nullptr;
    QTableWidget* rules_out_table = nullptr;
    QTableWidget* blocked_ips_table = nullptr;
    // The most recent listing; earlier ones free themselves when their thread ends.
    QPointer<RulesWorker> rw;
    QPointer<QThread> rt;
};

}  // namespace ui
