#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/connections.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTextEdit;
class QTimer;

namespace ui {

class StatusLine;

class Job;

// What the tab asks of the system and of the user; the defaults are the real
// engines and message boxes, tests put their own in. The readings, the kill
// and the blocks run off the window's thread (they must be safe to call from
// any thread); confirm and inform run on the window's thread.
struct ConnBackend {
    std::function<std::vector<core::connections::ConnectionInfo>()> get_connections;
    std::function<std::vector<core::connections::InterfaceStats>()> get_interface_stats;
    // Ends the process the row showed, and no other that took its id since.
    std::function<core::OpResult(const core::connections::ProcessIdentity&)> kill_process;
    std::function<core::OpResult(int, const std::string&)> block_port;
    std::function<core::OpResult(const std::string&)> block_ip;
    // Ends one TCP connection; none: the menu does not offer it.
    std::function<core::OpResult(const core::connections::ConnectionInfo&)> close_connection;
    // A "Confirmar" question on something that cannot be undone: true on "Sí".
    std::function<bool(QWidget*, const QString& text)> confirm;
    std::function<void(QWidget*, const QString& title, const QString& text)> inform;
    // Every socket's owner can be read (root / Administrador).
    std::function<bool()> privileged;

    static ConnBackend system();
};

// The live socket table with its filters, count line, interface counters and
// the actions on a row's process, port and remote address.
class ConnTab final : public QWidget {
    Q_OBJECT

  public:
    explicit ConnTab(QWidget* parent = nullptr);
    explicit ConnTab(ConnBackend backend, QWidget* parent = nullptr);
    ~ConnTab() override;

    static const QStringList HEADERS;
    // The "Proceso" cell: the name, or why a socket shows no process.
    static QString process_text(const core::connections::ConnectionInfo& c);
    static QString state_color(const QString& state);  // STATE_COLORS, "#AAAAAA" otherwise
    // One line of the interface panel.
    static QString stats_line(const core::connections::InterfaceStats& s);

    const std::vector<core::connections::ConnectionInfo>& all_conns() const { return _all_conns; }
    QTimer* timer() const { return timer_; }

    // The context menu for the selected row, not shown; nullptr when none applies.
    QMenu* build_menu();
    // Whether a snapshot is being taken (or one more was asked for meanwhile).
    bool refreshing() const;
    // Whether a kill or a block is still running.
    bool acting() const;

  signals:
    // A snapshot reached the table and the panel.
    void refreshed();

  public slots:
    // Takes a new snapshot off the window's thread; asked while one is being
    // taken, it takes one more right after, so a click always shows a fresh one.
    void refresh();
    void _apply_filter();
    void _toggle_auto(bool on);
    void _change_interval(int index);
    void _context_menu(const QPoint& pos);
    // `as_read`: the process as the row read it (its start time, its name byte
    // for byte); without it, the pid and the shown name.
    void _kill(int pid, const QString& process = {},
               std::optional<core::connections::ProcessIdentity> as_read = {});
    void _block_port(int port, const QString& proto);
    void _block_rip(const QString& ip);
    void _close_connection(const core::connections::ConnectionInfo& c);

  private:
    // A record as the table and the filter show it, made off the window's
    // thread: with thousands of sockets the text making alone would hold it.
    struct RowText {
        std::array<QString, 11> cells;
        QString key;  // the socket: protocol, both ends, PID
        QString color;
        QString search;  // every field, lower case, for the filter
        // The process as read: its start time and its name's own bytes.
        std::optional<uint64_t> started;
        std::string process;
    };
    struct Snapshot {
        std::vector<core::connections::ConnectionInfo> conns;
        std::vector<RowText> rows;
        std::vector<core::connections::InterfaceStats> stats;
        // The cells of every row, 11 a row, made off the window's thread too.
        std::vector<std::unique_ptr<QTableWidgetItem>> items;
    };
    static RowText row_text(const core::connections::ConnectionInfo& c);
    static void make_items(const RowText& r, std::vector<std::unique_ptr<QTableWidgetItem>>& out);
    void rebuild(std::vector<std::unique_ptr<QTableWidgetItem>>* made);

    void _build_ui();
    QHBoxLayout* make_controls();
    QTableWidget* make_table();
    QGroupBox* make_stats_box();
    void _setup_timer();
    void _add_row(int row, const RowText& r);
    void _update_stats(const std::vector<core::connections::InterfaceStats>& stats);
    void tick();
    void snapshot_arrived(std::shared_ptr<Snapshot> snapshot);
    void apply(Snapshot& snapshot);
    // Which rows are new since the last snapshot and which went away.
    void note_changes(const std::vector<RowText>& before);
    void mark_changes(int gone_from);
    bool fill_menu(QMenu& menu);
    void menu_closed();
    // Runs `action` off the window's thread and shows its message titled `title`.
    void run_action(const QString& title, std::function<core::OpResult()> action,
                    bool refresh_after);

    ConnBackend backend_;
    std::vector<core::connections::ConnectionInfo> _all_conns;
    std::vector<RowText> rows_;  // of _all_conns
    // Since the previous snapshot: the sockets that appeared, and the rows of
    // those that went away (shown once more, in red). Nothing before the
    // second snapshot.
    bool have_previous_ = false;
    QSet<QString> new_keys_;
    std::vector<RowText> gone_rows_;

    QPushButton* refresh_btn = nullptr;
    QCheckBox* auto_cb = nullptr;
    QComboBox* interval_combo = nullptr;
    QLineEdit* filter_edit = nullptr;
    QCheckBox* only_listen = nullptr;
    QCheckBox* only_estab = nullptr;
    QTableWidget* table = nullptr;
    StatusLine* conn_count_label = nullptr;
    QTextEdit* stats_text = nullptr;
    QTimer* timer_ = nullptr;

    QPointer<Job> snapshot_job_;
    bool again_ = false;                 // a refresh was asked while one ran
    QPointer<QMenu> open_menu_;          // the context menu while it is shown
    std::shared_ptr<Snapshot> pending_;  // arrived while the menu was open
    std::vector<QPointer<Job>> actions_;
};

}  // namespace ui
