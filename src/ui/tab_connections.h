#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "core/connections.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;
class QTextEdit;
class QTimer;

namespace ui {

// What the tab asks of the system and of the user; the defaults are the real
// engines and message boxes, tests put their own in.
struct ConnBackend {
    std::function<std::vector<core::connections::ConnectionInfo>()> get_connections;
    std::function<std::vector<core::connections::InterfaceStats>()> get_interface_stats;
    std::function<core::OpResult(int)> kill_process;
    std::function<core::OpResult(int, const std::string&)> block_port;
    std::function<core::OpResult(const std::string&)> block_ip;
    // A "Confirmar" question: true on Yes.
    std::function<bool(QWidget*, const QString& text)> confirm;
    std::function<void(QWidget*, const QString& title, const QString& text)> inform;

    static ConnBackend system();
};

// The live socket table with its filters, count line, interface counters and
// the actions on a row's process, port and remote address.
class ConnTab final : public QWidget {
    Q_OBJECT

  public:
    explicit ConnTab(QWidget* parent = nullptr);
    explicit ConnTab(ConnBackend backend, QWidget* parent = nullptr);

    static const QStringList HEADERS;
    static QString state_color(const QString& state);  // STATE_COLORS, "#AAAAAA" otherwise
    // One line of the interface panel.
    static QString stats_line(const core::connections::InterfaceStats& s);

    const std::vector<core::connections::ConnectionInfo>& all_conns() const { return _all_conns; }
    QTimer* timer() const { return timer_; }

    // The context menu for the selected row, not shown; nullptr when none applies.
    QMenu* build_menu();

  public slots:
    void refresh();
    void _apply_filter();
    void _toggle_auto(bool on);
    void _change_interval(int index);
    void _context_menu(const QPoint& pos);
    void _kill(int pid);
    void _block_port(int port, const QString& proto);
    void _block_rip(const QString& ip);

  private:
    void _build_ui();
    void _setup_timer();
    void _add_row(int row, const core::connections::ConnectionInfo& c);
    void _update_stats();

    ConnBackend backend_;
    std::vector<core::connections::ConnectionInfo> _all_conns;
    std::vector<QString> search_texts_;  // of _all_conns, made on the first filtered rebuild

    QPushButton* refresh_btn = nullptr;
    QCheckBox* auto_cb = nullptr;
    QComboBox* interval_combo = nullptr;
    QLineEdit* filter_edit = nullptr;
    QCheckBox* only_listen = nullptr;
    QCheckBox* only_estab = nullptr;
    QTableWidget* table = nullptr;
    QLabel* conn_count_label = nullptr;
    QTextEdit* stats_text = nullptr;
    QTimer* timer_ = nullptr;
};

}  // namespace ui
