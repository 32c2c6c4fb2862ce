#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "core/firewall.h"
#include "ui/worker.h"

class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QComboBox;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

namespace ui {

class StatusLine;

using RuleList = std::vector<core::firewall::FirewallRule>;

// Every netsh or nft run happens in a job off the window's thread, one at a time:
// while one runs, whatever would start another is disabled, and a listing or
// the profile read can be stopped.
class FirewallTab final : public QWidget {
    Q_OBJECT

  public:
    explicit FirewallTab(QWidget* parent = nullptr);
    ~FirewallTab() override;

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
    void _stop();

  private:
    using Work = std::function<void(JobControl&)>;
    // What to say once a job has ended, given how it ended.
    using OnEnd = std::function<void(JobEnd end, const QString& error)>;

    void _build_ui();
    QLabel* make_unavailable_label();
    QGroupBox* make_state_box();
    QGroupBox* make_quick_box();
    QHBoxLayout* make_port_row();
    QHBoxLayout* make_ip_row();
    QHBoxLayout* make_load_row();
    QHBoxLayout* make_status_row();
    QTabWidget* make_tables();
    void _load_state();
    QTableWidget* _make_rules_table();
    void _load_rules_to_table(QTableWidget* table, const QString& direction);
    static void _fill_rules(QTableWidget* table, const RuleList& rules);
    void show_result(const core::OpResult& result);
    // Where neither netsh nor nft exists: says so once and turns off what needs them.
    void show_unavailable();
    // Runs `work` as the tab's one job, showing `busy_text` meanwhile.
    void start_job(const QString& busy_text, bool stoppable, Work work, OnEnd on_end);
    void set_busy(bool busy, bool stoppable);
    void apply_states(const core::firewall::ProfileStates& states);
    // nft: names the other tables of the ruleset in their line.
    // `state_read`: whether the state came; if not, a failed listing says
    // why on the state line.
    void read_other_tables(JobControl& c, bool state_read);
    void show_state_unread(const QString& error);
    static void mark_nft_rule(QTableWidget* table, int row,
                              const core::firewall::FirewallRule& rule);
    // A change made through netsh or nft, its result shown in a box.
    void run_change(const QString& busy_text, std::function<core::OpResult()> change);

    QMap<QString, QLabel*> state_labels;
    QLabel* unavailable_label_ = nullptr;
    QLabel* other_tables_label_ = nullptr;
    // The firewall is nftables' (else netsh's, or none).
    const bool nft_;
    // Everything that runs netsh or nft.
    QList<QWidget*> tool_controls_;
    QSpinBox* port_spin = nullptr;
    QComboBox* proto_combo = nullptr;
    QComboBox* dir_combo = nullptr;
    QLineEdit* ip_edit = nullptr;
    QComboBox* ip_dir_combo = nullptr;
    QTabWidget* tabs_widget = nullptr;
    QTableWidget* rules_in_table = nullptr;
    QTableWidget* rules_out_table = nullptr;
    QTableWidget* blocked_ips_table = nullptr;
    QPushButton* stop_btn_ = nullptr;
    QProgressBar* busy_bar_ = nullptr;
    StatusLine* status_label_ = nullptr;
    bool unavailable_ = false;
    QPointer<Job> job_;
};

}  // namespace ui
