#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QResizeEvent>
#include <QSizePolicy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "core/base/platform.h"
#include "core/scanner/history.h"
#include "ui/helpers.h"
#include "ui/network_facts.h"
#include "ui/tab_capture.h"
#include "ui/tab_connections.h"
#include "ui/tab_discovery.h"
#include "ui/tab_firewall.h"
#include "ui/tab_hosts.h"
#include "ui/tab_tracert.h"
#include "ui/worker.h"

namespace ui {

const char* const DARK_STYLE = R"(
QMainWindow, QWidget {
    background-color: #1C2833;
    color: #ECF0F1;
    font-family: "Segoe UI", Arial, sans-serif;
    font-size: 11px;
}
QTabWidget::pane {
    border: 1px solid #2C3E50;
    background: #1C2833;
}
QTabBar::tab {
    background: #2C3E50;
    color: #BDC3C7;
    padding: 8px 18px;
    border-radius: 4px 4px 0 0;
    margin-right: 2px;
}
QTabBar::tab:selected {
    background: #2980B9;
    color: #FFFFFF;
    font-weight: bold;
}
QTabBar::tab:hover {
    background: #34495E;
}
QTableWidget {
    background-color: #17202A;
    alternate-background-color: #1C2833;
    color: #ECF0F1;
    gridline-color: #2C3E50;
    selection-background-color: #2980B9;
}
QTableWidget QHeaderView::section {
    background-color: #2C3E50;
    color: #ECF0F1;
    padding: 4px;
    border: 1px solid #34495E;
    font-weight: bold;
}
QPushButton {
    background-color: #2980B9;
    color: #FFFFFF;
    border: none;
    padding: 5px 12px;
    border-radius: 4px;
    font-weight: bold;
}
QPushButton:hover {
    background-color: #3498DB;
}
QPushButton:pressed {
    background-color: #1F618D;
}
QPushButton:disabled {
    background-color: #2C3E50;
    color: #7F8C8D;
}
QPushButton:focus {
    /* The keyboard's button: a light ring, the same size as without it. */
    border: 2px solid #ECF0F1;
    padding: 3px 10px;
}
QPushButton:default {
    /* What Enter answers in every question ("No" where it is safer): a
       bolder, brighter border than any other button's. */
    border: 3px solid #F4D03F;
    padding: 2px 9px;
}
QLineEdit, QComboBox {
    background-color: #17202A;
    color: #ECF0F1;
    border: 1px solid #2C3E50;
    border-radius: 4px;
    padding: 4px;
}
QSpinBox {
    /* No border nor padding here: either would make Qt draw the buttons
       itself, without their arrows. */
    background-color: #17202A;
    color: #ECF0F1;
    selection-background-color: #2980B9;
}
QLineEdit:focus {
    border: 1px solid #2980B9;
}
QGroupBox {
    border: 1px solid #2C3E50;
    border-radius: 6px;
    margin-top: 10px;
    padding-top: 8px;
    color: #85C1E9;
    font-weight: bold;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 10px;
    top: -2px;
}
QTextEdit, QPlainTextEdit {
    background-color: #17202A;
    color: #27AE60;
    border: 1px solid #2C3E50;
}
/* Fixed-pitch text: counters, packet bytes, notes. The first face present
   wins; "monospace" lets the system pick one where none of them is. */
QTextEdit, QPlainTextEdit, *[mono="true"] {
    font-family: "DejaVu Sans Mono", Consolas, "Courier New", "Liberation Mono", monospace;
}
QListWidget {
    background-color: #17202A;
    color: #ECF0F1;
    border: 1px solid #2C3E50;
}
QProgressBar {
    background-color: #17202A;
    border: 1px solid #2C3E50;
    border-radius: 4px;
    text-align: center;
    color: #ECF0F1;
}
QProgressBar::chunk {
    background-color: #2980B9;
    border-radius: 4px;
}
QCheckBox {
    color: #ECF0F1;
}
QCheckBox::indicator {
    width: 14px;
    height: 14px;
}
QSplitter::handle {
    background: #2C3E50;
}
QScrollBar:vertical {
    background: #17202A;
    width: 10px;
}
QScrollBar::handle:vertical {
    background: #2C3E50;
    border-radius: 5px;
    min-height: 20px;
}
QScrollBar:horizontal {
    background: #17202A;
    height: 10px;
}
QScrollBar::handle:horizontal {
    background: #2C3E50;
    border-radius: 5px;
    min-width: 20px;
}
/* No arrow buttons: the bar is dragged or the wheel turned. */
QScrollBar::add-line, QScrollBar::sub-line {
    width: 0;
    height: 0;
    border: none;
    background: none;
}
QScrollBar::add-page, QScrollBar::sub-page {
    background: none;
}
QStatusBar {
    background: #17202A;
    color: #7F8C8D;
}
QToolBar {
    background: #17202A;
    border-bottom: 1px solid #2C3E50;
}
/* A notice, not a button: no frame, no hover. */
QToolButton#admin_notice, QToolButton#admin_notice:disabled {
    background: transparent;
    border: none;
    color: #E67E22;
    padding: 0 6px;
}
QMenuBar {
    background: #17202A;
    color: #ECF0F1;
}
QMenuBar::item:selected {
    background: #2980B9;
}
QMenu {
    background: #17202A;
    color: #ECF0F1;
    border: 1px solid #2C3E50;
}
QMenu::item:selected {
    background: #2980B9;
}
)";

void setup_app_font(QApplication& app) {
    QFont font("Segoe UI", 10);
    font.setStyleHint(QFont::SansSerif);
    app.setFont(font);
}

QString read_or_create_stamp(const QString& dir) {
    const QString path = QDir(dir).filePath(".build_ts");
    if (!QFile::exists(path)) {
        QFile out(path);
        // NewOnly: a stamp that appeared meanwhile is never overwritten.
        if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            out.write(QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm").toUtf8());
        }
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return QDate::currentDate().toString("yyyy-MM-dd");
    return QString::fromUtf8(in.readAll()).trimmed();
}

QString admin_notice_text() {
    return kOnWindows ? "⚠ Requiere Administrador para algunas funciones"
                      : "⚠ Requiere root para algunas funciones";
}

QString cpu_label_text(double percent) {
    return QString("  CPU: %1%").arg(qs(core::connections::format1(percent)));
}

QString mem_label_text(const core::connections::Memory& memory) {
    const quint64 mb = 1024 * 1024;
    return QString("  RAM: %1%  (%2MB/%3MB)  ")
        .arg(qs(core::connections::format1(memory.percent)))
        .arg(memory.used / mb)
        .arg(memory.total / mb);
}

namespace {
// Runs `then` once, on the turn after the watched window's first paint (when
// that paint has reached the screen).
class AfterFirstPaint final : public QObject {
  public:
    AfterFirstPaint(QObject* parent, std::function<void()> then)
        : QObject(parent), then_(std::move(then)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && then_) {
            // Dropped with this filter, should the window go first.
            QTimer::singleShot(0, this, std::exchange(then_, nullptr));
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> then_;
};

// How long the window holds its tabs' first jobs when it is not painted.
constexpr std::chrono::milliseconds kJobsHeldAtMost{500};
}  // namespace

MainWindow::MainWindow(const QString& stamp_dir, QWidget* parent) : QMainWindow(parent) {
    // The tabs' first reads start once the window has painted (or a moment
    // after, should it never be shown), not before it.
    Launcher::instance().hold();
    installEventFilter(new AfterFirstPaint(this, [] { Launcher::instance().release(); }));
    QTimer::singleShot(kJobsHeldAtMost, this, [] { Launcher::instance().release(); });
    setWindowTitle("Quorvel  —  LAN Diagnostic Suite");
    setMinimumSize(1100, 700);
    resize(1280, 800);
    setStyleSheet(DARK_STYLE);

    build_toolbar();

    tabs = new QTabWidget(this);
    tabs->setTabPosition(QTabWidget::North);
    // What one tab learns of the network, the other joins with its own.
    facts_ = new NetworkFacts(this);
    // Each tab lives in a page of its own: the first is built now, the
    // others once the window has painted (see build_tab).
    const char* labels[6] = {"🔎  Discovery LAN",       "🔗  Conexiones",     "🛡  Firewall",
                             "📡  Captura / Promiscuo", "🧭  Tracert OSI", "📄  Hosts / Cisco"};
    for (int i = 0; i < 6; ++i) {
        pages_[i] = new QWidget;
        auto* page_layout = new QVBoxLayout(pages_[i]);
        page_layout->setContentsMargins(0, 0, 0, 0);
        tabs->addTab(pages_[i], QString());
    }
    // Named once all are in: the tab bar lays every tab out again on each
    // insertion, measuring each label (a colour emoji is decoded from its
    // bitmap every time), but only marks itself for a later layout when a
    // hidden tab is renamed.
    for (int i = 0; i < 6; ++i) tabs->setTabText(i, labels[i]);
    build_tab(0);
    // A tab chosen before its turn is built before it is painted.
    connect(tabs, &QTabWidget::currentChanged, this, &MainWindow::build_tab);
    installEventFilter(new AfterFirstPaint(this, [this] { build_next_tab(); }));
    QTimer::singleShot(kJobsHeldAtMost, this, [this] { build_next_tab(); });
    setCentralWidget(tabs);

    build_status_bar(stamp_dir.isEmpty() ? QCoreApplication::applicationDirPath() : stamp_dir);

    // QV_EXIT_ON_SHOW=1 ends the program right after the window's first
    // paint: how the start-up is timed from outside (bench/compare/start.sh).
    // Installed last, it runs first: before the turns the paint lets in (the
    // other tabs, the held jobs).
    if (!qEnvironmentVariableIsEmpty("QV_EXIT_ON_SHOW")) {
        installEventFilter(new AfterFirstPaint(this, [] {
            std::fflush(nullptr);
            std::_Exit(0);
        }));
    }
}

void MainWindow::build_tab(int index) {
    if (index < 0 || index >= 6 || pages_[index]->layout()->count() > 0) return;
    // Made inside its page, the tab's widgets take the window's style sheet
    // as they are created; made apart and moved in, every one of them would
    // be styled twice.
    QWidget* const page = pages_[index];
    QWidget* tab = nullptr;
    switch (index) {
        case 0:
            tab = discovery_tab = new DiscoveryTab(page);
            discovery_tab->set_facts(facts_);
            discovery_tab->set_history(std::make_shared<core::scanner::SweepHistory>(
                core::scanner::default_history_dir()));
            break;
        case 1:
            tab = conn_tab = new ConnTab(page);
            break;
        case 2:
            tab = fw_tab = new FirewallTab(page);
            break;
        case 3:
            tab = cap_tab = new CaptureTab(page);
            break;
        case 4:
            tab = tracert_tab = new TracertTab(page);
            break;
        default:
            tab = hosts_tab = new HostsTab(page);
            hosts_tab->set_facts(facts_);
            break;
    }
    page->layout()->addWidget(tab);
}

void MainWindow::build_all_tabs() {
    for (int i = 0; i < 6; ++i) build_tab(i);
}

void MainWindow::build_next_tab() {
    for (int i = 0; i < 6; ++i) {
        if (pages_[i]->layout()->count() > 0) continue;
        build_tab(i);
        // One tab per turn: the window answers between them.
        QTimer::singleShot(0, this, [this] { build_next_tab(); });
        return;
    }
}

namespace {
// How long closing the window waits, in all, for the work still running.
constexpr std::chrono::milliseconds kCloseWait{3000};
}  // namespace

// Jobs still running after the wait are left detached: none holds a pointer
// into the window, and their cancel flag makes them end at their next check.
// A window deleted without being closed waits here instead; never twice.
MainWindow::~MainWindow() {
    stop_jobs();
}

bool MainWindow::stop_jobs() {
    if (!jobs_stopped_) {
        jobs_stopped_ = true;
        Launcher::instance().cancel_all_and_wait(kCloseWait);
    }
    return Launcher::instance().running_count() == 0;
}

void MainWindow::show_notice(const QString& text) {
    statusBar()->clearMessage();
    notice_lbl->set_full_text(text);
    notice_lbl->show();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    stop_jobs();
    QMainWindow::closeEvent(event);
}

void MainWindow::build_toolbar() {
    auto* toolbar = new QToolBar("Principal", this);
    toolbar->setObjectName("main_toolbar");
    toolbar->setMovable(false);
    addToolBar(Qt::TopToolBarArea, toolbar);

    auto* title = new QLabel("  🩺 Quorvel  ", toolbar);
    title->setObjectName("app_title");
    QFont font("Segoe UI", 14);
    font.setBold(true);
    title->setFont(font);
    // The window's style sheet sets every widget's size and weight: a font
    // set in code alone would be overridden.
    title->setStyleSheet("color: #3498DB; padding: 0 10px; font-size: 14pt; font-weight: bold;");
    toolbar->addWidget(title);
    toolbar->addSeparator();
    // Said only to a program that lacks the rights.
    if (core::is_admin()) return;
    QAction* notice = toolbar->addAction(admin_notice_text());
    notice->setEnabled(false);
    if (QWidget* button = toolbar->widgetForAction(notice)) button->setObjectName("admin_notice");
}

void MainWindow::build_status_bar(const QString& stamp_dir) {
    statusBar()->showMessage("Quorvel listo.");

    notice_lbl = new ElidedLabel(statusBar());
    notice_lbl->setObjectName("notice_lbl");
    notice_lbl->hide();
    statusBar()->addWidget(notice_lbl, 1);

    auto* version = new QLabel(QString("  v1.0  ·  %1  ").arg(read_or_create_stamp(stamp_dir)));
    version->setObjectName("version_lbl");
    version->setProperty("mono", true);
    version->setStyleSheet("color: #566573; font-size: 10px;");
    version->setToolTip("Versión · Fecha de primer arranque");
    statusBar()->addPermanentWidget(version);

    cpu_lbl = new QLabel();
    mem_lbl = new QLabel();
    cpu_lbl->setObjectName("cpu_lbl");
    mem_lbl->setObjectName("mem_lbl");
    statusBar()->addPermanentWidget(cpu_lbl);
    statusBar()->addPermanentWidget(mem_lbl);

    _sys_timer = new QTimer(this);
    _sys_timer->setInterval(2000);
    connect(_sys_timer, &QTimer::timeout, this, &MainWindow::_update_sysinfo);
    _sys_timer->start();
    _update_sysinfo();
}

void MainWindow::_update_sysinfo() {
    cpu_lbl->setText(cpu_label_text(core::connections::cpu_percent()));
    mem_lbl->setText(mem_label_text(core::connections::memory()));
}

}  // namespace ui
