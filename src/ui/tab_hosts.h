#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/hosts.h"
#include "core/hosts/mac_join.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace ui {

class NetworkFacts;
class StatusLine;

class Job;

// What one switch read gives: the table, or nothing when the read failed.
using MacTableResult = std::optional<std::vector<core::hosts::MacTableEntry>>;

class HostsTab final : public QWidget {
    Q_OBJECT

  public:
    explicit HostsTab(QWidget* parent = nullptr);

    // Shows the host-key question without blocking anyone: `reply` gets the
    // answer (false when the box goes away unanswered). The box is window-
    // modal and closes itself when the read ends.
    void ask_host_key(const QString& host, const QString& key_type, const QString& fingerprint,
                      std::function<void(bool)> reply);

    // Joins each switch table read with the latest sweep's hosts of `facts`,
    // and hands the table to it.
    void set_facts(NetworkFacts* facts);

  private slots:
    void _load_hosts();
    void _add_host_entry();
    void _delete_host_entry();
    void _load_lmhosts();
    void _add_lmhosts_entry();
    void _read_cisco();
    void _stop_cisco();
    void _cisco_done(const ui::MacTableResult& result, const QString& msg);

  private:
    QWidget* _build_hosts_tab();
    QWidget* _build_lmhosts_tab();
    QWidget* _build_cisco_tab();

    // Runs `work` off the window's thread (the files' locks may be held by
    // another program); what it returns then runs on the tab.
    void file_job(std::function<std::function<void()>()> work);
    void show_hosts(const core::ReadResult<core::hosts::HostsEntry>& r, bool warn);
    void show_lmhosts(const core::ReadResult<core::hosts::LmhostsEntry>& r);
    void cisco_ended(const QString& status);
    // Fills the switch table with what is known of each MAC, then filters it.
    void show_mac_table();
    void filter_mac_table();

    QTableWidget* hosts_table_ = nullptr;
    QLineEdit* new_ip_ = nullptr;
    QLineEdit* new_host_ = nullptr;
    QLineEdit* new_comment_ = nullptr;

    QTableWidget* lmhosts_table_ = nullptr;
    StatusLine* lmhosts_status_ = nullptr;  // says when the file does not exist
    QLineEdit* lm_ip_ = nullptr;
    QLineEdit* lm_name_ = nullptr;
    QComboBox* lm_tag_ = nullptr;

    QLineEdit* sw_host_ = nullptr;
    QLineEdit* sw_user_ = nullptr;
    QLineEdit* sw_pwd_ = nullptr;
    QSpinBox* sw_port_ = nullptr;
    QLineEdit* sw_enable_ = nullptr;
    QPushButton* connect_btn_ = nullptr;
    QPushButton* stop_btn_ = nullptr;
    StatusLine* cisco_status_ = nullptr;
    QTableWidget* mac_table_ = nullptr;
    QLineEdit* mac_search_ = nullptr;
    // The last table read, and what the system's neighbour table and the OUI
    // database said of its MACs (read off the window's thread).
    std::vector<core::hosts::MacTableEntry> mac_entries_;
    std::vector<core::hosts::KnownAddress> neighbors_;
    std::unordered_map<std::string, std::string> oui_vendors_;
    QPointer<NetworkFacts> facts_;
    bool rejoin_pending_ = false;

    QPointer<Job> cisco_job_;
    QPointer<QMessageBox> key_box_;
};

}  // namespace ui

Q_DECLARE_METATYPE(ui::MacTableResult)
