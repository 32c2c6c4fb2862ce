#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "core/hosts.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QThread;

namespace ui {

// What one switch read gives: the table, or nothing when the read failed.
using MacTableResult = std::optional<std::vector<core::hosts::MacTableEntry>>;

// One switch read in a thread of its own. The credentials live here only for
// this read and are wiped once the SSH client has had them.
class CiscoWorker final : public QObject {
    Q_OBJECT

  public:
    CiscoWorker(QString host, QString username, QString password, int port,
                QString enable_password);
    ~CiscoWorker() override;

  public slots:
    void run();

  signals:
    void done(const ui::MacTableResult& result, const QString& msg);
    // Connected blocking-queued to the tab: the worker waits in it for the
    // user's answer. No receiver (the tab is gone) leaves it false.
    void host_key_question(const QString& host, const QString& key_type, const QString& fingerprint,
                           bool* accepted);

  private:
    QString host_;
    QString username_;
    QString password_;
    int port_;
    QString enable_password_;
};

class HostsTab final : public QWidget {
    Q_OBJECT

  public:
    explicit HostsTab(QWidget* parent = nullptr);

  private slots:
    void _load_hosts();
    void _add_host_entry();
    void _delete_host_entry();
    void _load_lmhosts();
    void _add_lmhosts_entry();
    void _read_cisco();
    void _cisco_done(const ui::MacTableResult& result, const QString& msg);
    void ask_host_key(const QString& host, const QString& key_type, const QString& fingerprint,
                      bool* accepted);

  private:
    QWidget* _build_hosts_tab();
    QWidget* _build_lmhosts_tab();
    QWidget* _build_cisco_tab();

    QTableWidget* hosts_table_ = nullptr;
    QLineEdit* new_ip_ = nullptr;
    QLineEdit* new_host_ = nullptr;
    QLineEdit* new_comment_ = nullptr;

    QTableWidget* lmhosts_table_ = nullptr;
    QLineEdit* lm_ip_ = nullptr;
    QLineEdit* lm_name_ = nullptr;
    QComboBox* lm_tag_ = nullptr;

    QLineEdit* sw_host_ = nullptr;
    QLineEdit* sw_user_ = nullptr;
    QLineEdit* sw_pwd_ = nullptr;
    QSpinBox* sw_port_ = nullptr;
    QLineEdit* sw_enable_ = nullptr;
    QPushButton* connect_btn_ = nullptr;
    QLabel* cisco_status_ = nullptr;
    QTableWidget* mac_table_ = nullptr;

    // The latest read; both free themselves once the thread has finished.
    QPointer<CiscoWorker> worker_;
    QPointer<QThread> thread_;
};

}  // namespace ui

Q_DECLARE_METATYPE(ui::MacTableResult)
