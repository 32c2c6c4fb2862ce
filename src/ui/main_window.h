#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QString>

#include "core/base/platform.h"
#include "core/connections.h"
#include "ui/status_line.h"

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
class NetworkFacts;

// The dark theme shared by every widget, dialog and menu inside the window.
extern const char* const DARK_STYLE;

// "Segoe UI" 10 pt, with any sans-serif face standing in where it is missing.
void setup_app_font(QApplication& app);

// The first-start stamp kept in `dir`: created once with the current local
// date and time, never rewritten; today's date when it cannot be read.
QString read_or_create_stamp(const QString& dir);

using core::kOnWindows;

// The toolbar's notice of the rights some functions need, in this system's terms.
QString admin_notice_text();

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
    // The start-up's notices (missing components); hidden until one is shown.
    ElidedLabel* notice_lbl = nullptr;

    // Shows `text` in the status bar, cut to fit, whole in its tooltip.
    void show_notice(const QString& text);

    // Cancels every running job and waits for them, at most 3 s in all, only
    // the first time; whether none is left running.
    bool stop_jobs();

    // Only the first tab is built before the window's first paint; the
    // others right after it, one per turn of the event loop, and any tab at
    // once when it becomes the current one. Builds tab `index` now.
    void build_tab(int index);
    // Builds every tab not built yet.
    void build_all_tabs();

  public slots:
    void _update_sysinfo();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void build_toolbar();
    void build_status_bar(const QString& stamp_dir);

    void build_next_tab();

    QTimer* _sys_timer = nullptr;
    QWidget* pages_[6] = {};         // where each tab goes once built
    NetworkFacts* facts_ = nullptr;  // shared by Discovery and Hosts / Cisco
    bool jobs_stopped_ = false;      // the close already waited for the jobs
};

}  // namespace ui
