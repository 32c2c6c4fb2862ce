#pragma once

#include <QMainWindow>
#include <QString>

#include "core/connections.h"

class QLabel;
class QTabWidget;
class QTimer;
class QApplication;

namespace ui {

class DiscoveryTab;
class ConnTab;
class FirewallTab;
class CaptureTab;
class TracertTab;
class HostsTab;

// The dark theme shared by every widget, dialog and menu inside the window.
extern const char* const DARK_STYLE;

// "Segoe UI" 10 pt, with any sans-serif face standing in where it is missing.
void setup_app_font(QApplication& app);

// The first-start stamp kept in `dir`: created once with the current local
// date and time, never rewritten; today's date when it cannot be read.
QString read_or_create_stamp(const QString& dir);

QString cpu_label_text(double percent);
QString mem_label_text(const core::connections::Memory& memory);

class MainWindow final : public QMainWindow {
    Q_OBJECT

  public:
    // `stamp_dir` holds `.build_ts`; empty means the program's own directory.
    explicit MainWindow(const QString& stamp_dir = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    QTabWidget* tabs = nullptr;
    DiscoveryTab* discovery_tab = nullptr;
    ConnTab* conn_tab = nullptr;
    FirewallTab* fw_tab = nullptr;
    CaptureTab* cap_tab = nullptr;
    TracertTab* tracert_tab = nullptr;
    HostsTab* hosts_tab = nullptr;
    QLabel* cpu_lbl = nullptr;
    QLabel* mem_lbl = nullptr;

  public slots:
    void _update_sysinfo();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void build_toolbar();
    void build_status_bar(const QString& stamp_dir);

    QTimer* _sys_timer = nullptr;
    bool jobs_stopped_ = false;  // the close already waited for the jobs
};

}  // namespace ui
