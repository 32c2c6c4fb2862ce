// Grabs the main window into PNG files. Meant to run under Xvfb
// (scripts/screenshots.sh) so that fonts and styles are the real ones.
//
//   bench_ui_screens OUT_DIR
//       each tab in front at the window's default size, with the longest
//       notice the start-up can show: <dir>/<n>_<tab>.png
//   bench_ui_screens --size WxH OUT_DIR
//       each tab in front at that size, with the notice this system really
//       gets (as the user running it): <dir>/<n>_<tab>.png
//   bench_ui_screens --features OUT_DIR
//       the tabs that join and compare what they learn, filled with made-up
//       hosts, connections and traces. Nothing is sent: the sweep's ping, the
//       interface list and the traceroute are stand-in scripts, and the
//       connections come from a list.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include "core/connections.h"
#include "core/hosts.h"
#include "core/scanner.h"
#include "core/tracert.h"
#include "ui/main_window.h"
#include "ui/startup.h"
#include "ui/tab_connections.h"
#include "ui/tab_discovery.h"
#include "ui/tab_hosts.h"
#include "ui/tab_tracert.h"
#include "ui/tracert_continuous.h"
#include "ui/worker.h"

namespace {

const char* const kNames[] = {"discovery", "conexiones", "firewall", "captura", "tracert", "hosts"};

bool save(QWidget& w, const QString& file) {
    if (!w.grab().save(file)) {
        std::fprintf(stderr, "no se pudo guardar %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

// Waits up to `ms` for `done`, letting the window work meanwhile.
bool wait_for(const std::function<bool()>& done, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (done()) return true;
        QTest::qWait(50);
    }
    return done();
}

bool idle() {
    return ui::Launcher::instance().running_count() == 0;
}

int tab_shots(ui::MainWindow& window, const QString& out) {
    int failures = 0;
    for (int i = 0; i < window.tabs->count() && i < 6; ++i) {
        window.tabs->setCurrentIndex(i);
        // What the tab reads on show (rules, interfaces, files) shows too.
        QTest::qWait(300);
        wait_for(idle, 5000);
        QTest::qWait(200);
        if (!save(window, QDir(out).filePath(QString("%1_%2.png").arg(i + 1).arg(kNames[i]))))
            ++failures;
    }
    return failures;
}

// --- the made-up network -------------------------------------------------

core::scanner::HostInfo host(const char* ip, const char* mac, const char* name, const char* vendor,
                             const char* type, double latency) {
    core::scanner::HostInfo h;
    h.ip = ip;
    h.mac = mac;
    h.hostname = name;
    h.vendor = vendor;
    h.device_type = type;
    h.latency_ms = latency;
    return h;
}

core::scanner::HostInfo with_ports(core::scanner::HostInfo h, std::vector<int> ports) {
    h.open_ports = std::move(ports);
    return h;
}

core::connections::ConnectionInfo conn(int pid, const char* process, const char* proto,
                                       const char* lip, int lport, const char* rip, int rport,
                                       const char* state) {
    core::connections::ConnectionInfo c;
    c.pid = pid;
    c.process = process;
    c.proto = proto;
    c.local_ip = lip;
    c.local_port = lport;
    c.remote_ip = rip;
    c.remote_port = rport;
    c.state = state;
    c.family = "IPv4";
    c.user = pid < 1000 ? "root" : "ana";
    const auto service = [](int port) -> std::string {
        switch (port) {
            case 22:
                return "ssh";
            case 53:
                return "domain";
            case 443:
                return "https";
            case 631:
                return "ipp";
            case 873:
                return "rsync";
            case 993:
                return "imaps";
            default:
                return "";
        }
    };
    c.local_service = service(lport);
    c.remote_service = service(rport);
    return c;
}

void write_script(const QString& path, const QByteArray& body) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

struct FakeConnections {
    std::mutex lock;
    std::vector<core::connections::ConnectionInfo> conns;

    ui::ConnBackend backend() {
        ui::ConnBackend b;
        b.get_connections = [this] {
            std::lock_guard g(lock);
            return conns;
        };
        b.get_interface_stats = [] {
            core::connections::InterfaceStats s;
            s.name = "eth0";
            s.isup = true;
            s.speed_mbps = 1000;
            s.mtu = 1500;
            s.bytes_sent = 48'213'504;
            s.bytes_recv = 391'772'160;
            return std::vector<core::connections::InterfaceStats>{s};
        };
        const auto nothing = [](auto&&...) { return core::OpResult{false, "(captura)"}; };
        b.kill_process = nothing;
        b.block_port = nothing;
        b.block_ip = nothing;
        b.close_connection = nothing;
        b.confirm = [](QWidget*, const QString&) { return false; };
        b.inform = [](QWidget*, const QString&, const QString&) {};
        b.privileged = [] { return true; };
        return b;
    }
};

// Two sweeps of 10.66.0.0/24, the second finding one host new, one gone and
// one answering from another MAC; then a switch's MAC table read.
int discovery_and_switch(ui::MainWindow& window, const QString& out, const QString& go) {
    int failures = 0;
    auto* discovery = window.discovery_tab;
    auto* network = discovery->findChild<QLineEdit*>("network_edit");
    const auto sweep = [&](const std::vector<core::scanner::HostInfo>& found) {
        QFile::remove(go);
        network->setText("10.66.0.0/24");
        discovery->start_scan();
        for (const auto& h : found) discovery->_add_host_row(h);
        QFile(go).open(QIODevice::WriteOnly);
        return wait_for([&] { return !discovery->sweep_job && idle(); });
    };
    const auto gw =
        host("10.66.0.1", "02:66:00:00:00:01", "router.lab", "Cisco Systems", "Router", 0.4);
    const auto gw_ports = with_ports(gw, {22, 80, 443});
    const auto nas =
        with_ports(host("10.66.0.20", "02:66:00:00:00:20", "nas.lab", "Synology", "Host", 0.9),
                   {22, 139, 445, 5000});
    const auto pc = host("10.66.0.31", "02:66:00:00:00:31", "pc-contab", "Dell", "Host", 1.2);
    const auto printer =
        with_ports(host("10.66.0.40", "02:66:00:00:00:40", "impresora", "Brother", "Host", 3.1),
                   {80, 631, 9100});
    const auto cam = with_ports(
        host("10.66.0.52", "02:66:00:00:00:52", "", "Hikvision", "Host", 2.4), {80, 554});
    auto nas_swapped = nas;
    nas_swapped.mac = "02:66:00:00:09:99";
    nas_swapped.vendor = "";
    const auto laptop =
        host("10.66.0.77", "02:66:00:00:00:77", "portatil-ana", "Lenovo", "Host", 4.8);
    if (!sweep({gw_ports, nas, pc, printer, cam}) ||
        !sweep({gw_ports, nas_swapped, pc, cam, laptop})) {
        std::fprintf(stderr, "el barrido no terminó\n");
        return 1;
    }

    // The switch: hosts on access ports, an uplink with several MACs behind it.
    window.tabs->setCurrentIndex(5);
    QTest::qWait(200);
    auto* hosts_tab = window.hosts_tab;
    const std::vector<core::hosts::MacTableEntry> table = {
        {"10", "02:66:00:00:00:01", "DYNAMIC", "Gi1/0/1"},
        {"10", "02:66:00:00:00:31", "DYNAMIC", "Gi1/0/7"},
        {"10", "02:66:00:00:00:52", "DYNAMIC", "Gi1/0/12"},
        {"10", "02:66:00:00:00:77", "DYNAMIC", "Gi1/0/24"},
        {"10", "02:66:00:00:0a:10", "DYNAMIC", "Gi1/0/24"},
        {"20", "02:66:00:00:0a:11", "DYNAMIC", "Gi1/0/24"},
        {"10", "02:66:00:00:09:99", "DYNAMIC", "Gi1/0/15"},
        {"30", "02:66:00:00:0b:01", "STATIC", "CPU"},
    };
    QMetaObject::invokeMethod(hosts_tab, "_cisco_done", Qt::DirectConnection,
                              Q_ARG(ui::MacTableResult, table), Q_ARG(QString, QString()));
    if (auto* inner = hosts_tab->findChild<QTabWidget*>()) {
        for (int i = 0; i < inner->count(); ++i)
            if (inner->tabText(i).contains("Cisco")) inner->setCurrentIndex(i);
    }
    for (auto* edit : hosts_tab->findChildren<QLineEdit*>()) {
        const QString name = edit->objectName();
        if (name.contains("host") || name.contains("ip")) edit->setText("10.66.0.2");
        if (name.contains("user")) edit->setText("admin");
    }
    wait_for([] { return idle(); }, 5000);
    QTest::qWait(700);  // the switch table joins the sweep's hosts within half a second

    window.tabs->setCurrentIndex(0);
    QTest::qWait(300);
    if (!save(window, QDir(out).filePath("1_discovery_cambios_y_puertos.png"))) ++failures;

    window.tabs->setCurrentIndex(5);
    QTest::qWait(300);
    if (!save(window, QDir(out).filePath("2_hosts_tabla_mac.png"))) ++failures;
    if (auto* search = hosts_tab->findChild<QLineEdit*>("mac_search")) {
        QTest::keyClicks(search, "Gi1/0/24");
        QTest::qWait(300);
        if (!save(window, QDir(out).filePath("3_hosts_tabla_mac_busqueda.png"))) ++failures;
    }
    return failures;
}

int connections(ui::MainWindow& window, const QString& out) {
    // The tab as the program builds it, over a list instead of the system's sockets.
    QWidget* page = window.tabs->widget(1);
    delete window.conn_tab;
    auto fake = std::make_shared<FakeConnections>();
    fake->conns = {
        conn(812, "sshd", "TCP", "0.0.0.0", 22, "", 0, "LISTEN"),
        conn(1460, "firefox", "TCP", "10.66.0.15", 51022, "10.66.8.20", 443, "ESTABLISHED"),
        conn(1460, "firefox", "TCP", "10.66.0.15", 51030, "10.66.8.21", 443, "ESTABLISHED"),
        conn(2210, "thunderbird", "TCP", "10.66.0.15", 40110, "10.66.8.30", 993, "ESTABLISHED"),
        conn(3305, "rsync", "TCP", "10.66.0.15", 45822, "10.66.0.20", 873, "ESTABLISHED"),
        conn(640, "systemd-resolve", "UDP", "127.0.0.53", 53, "", 0, ""),
        conn(990, "cupsd", "TCP", "127.0.0.1", 631, "", 0, "LISTEN"),
    };
    auto* tab = new ui::ConnTab(fake->backend());
    tab->timer()->stop();
    page->layout()->addWidget(tab);
    window.conn_tab = tab;
    window.tabs->setCurrentIndex(1);
    const auto settled = [&] {
        return wait_for([&] { return !tab->refreshing() && !tab->acting(); }, 10000);
    };
    settled();
    {
        std::lock_guard g(fake->lock);
        fake->conns.erase(fake->conns.begin() + 4);  // rsync ended
        fake->conns.push_back(
            conn(4021, "ssh", "TCP", "10.66.0.15", 53114, "10.66.0.2", 22, "ESTABLISHED"));
    }
    tab->refresh();
    settled();
    QTest::qWait(300);
    return save(window, QDir(out).filePath("4_conexiones_cambios.png")) ? 0 : 1;
}

int tracert(ui::MainWindow& window, const QString& out, const QString& rounds_file) {
    window.tabs->setCurrentIndex(4);
    QTest::qWait(200);
    auto* tab = window.tracert_tab;
    tab->findChild<QLineEdit*>("target_edit")->setText("10.66.9.9");
    auto* pane = tab->findChild<ui::ContinuousTraceWidget*>();
    auto* button = tab->findChild<QPushButton*>("continuous_btn");
    if (!pane || !button) return 1;
    button->click();
    wait_for([&] { return pane->stats().rounds() >= 12; }, 40000);
    button->click();
    wait_for([&] { return !pane->running() && idle(); }, 5000);
    QFile::remove(rounds_file);
    if (auto* table = tab->findChild<QTableWidget*>("stats_table")) {
        table->selectRow(1);  // the hop that limits its answers, and its chart
        table->scrollToTop();
    }
    QTest::qWait(300);
    return save(window, QDir(out).filePath("5_tracert_continuo.png")) ? 0 : 1;
}

int features(const QString& out) {
    QTemporaryDir home;
    const QString bin = home.filePath("bin");
    QDir().mkpath(bin);
    const QString go = home.filePath("go"), rounds = home.filePath("rounds");
    // The sweep's one ping ends, unanswered, once `go` exists.
    write_script(bin + "/ping",
                 QString("while [ ! -e '%1' ]; do sleep 0.05; done; exit 1\n").arg(go).toUtf8());
    write_script(bin + "/ip", "exit 1\n");
    // Hop 2 leaves every third probe unanswered while the destination answers all.
    write_script(bin + "/traceroute",
                 QString("n=$(cat '%1' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '%1'\n"
                         "j=$((n % 4))\n"
                         "echo \"  1     1 ms     1 ms     1 ms  10.66.0.1\"\n"
                         "if [ $((n % 3)) = 0 ]; then echo '  2     *        *        *     "
                         "Request timed out.'\n"
                         "else echo \"  2     $((9+j*3)) ms    11 ms    10 ms  10.66.2.1\"; fi\n"
                         "echo \"  3     $((18+n%5)) ms    19 ms    18 ms  10.66.9.9\"\n")
                     .arg(rounds)
                     .toUtf8());
    qputenv("PATH", (bin + ":" + qgetenv("PATH")).toUtf8());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    core::scanner::PACKET_DRIVER_AVAILABLE = false;
    core::scanner::ECHO_SOCKET_AVAILABLE = false;
    core::tracert::PACKET_DRIVER_AVAILABLE = false;

    QDir().mkpath(out);
    ui::MainWindow window(home.path());
    window.resize(1280, 800);
    window.show();
    QTest::qWait(300);
    window.build_all_tabs();
    int failures = discovery_and_switch(window, out, go);
    failures += connections(window, out);
    failures += tracert(window, out, rounds);
    window.close();
    wait_for([] { return idle(); }, 10000);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    QString out, size, mode;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == "--size" && i + 1 < argc) {
            size = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--features") {
            mode = a;
        } else {
            out = a;
        }
    }
    int width = 0, height = 0;
    if (!size.isEmpty()) {
        const QStringList wh = size.split('x');
        if (wh.size() == 2) {
            width = wh[0].toInt();
            height = wh[1].toInt();
        }
    }
    if (out.isEmpty() || (!size.isEmpty() && (width <= 0 || height <= 0))) {
        std::fprintf(stderr,
                     "uso: %s [--size ANCHOxALTO | --features] DIRECTORIO\n"
                     "  (--size 1100x700: cada pestaña a ese tamaño)\n",
                     argv[0]);
        return 2;
    }
#ifdef _WIN32
    if (!mode.isEmpty()) {
        std::fprintf(stderr, "--features usa programas de muestra de shell\n");
        return 2;
    }
#endif
    QApplication app(argc, argv);
    ui::setup_app_font(app);
    if (!mode.isEmpty()) return features(out) == 0 ? 0 : 1;
    QDir().mkpath(out);

    QTemporaryDir stamp;
    ui::MainWindow window(stamp.path());
    if (size.isEmpty()) {
        // The longest notice the start-up can show, so that its fit shows too.
        const auto missing =
            ui::check_dependencies({[] { return true; }, [] { return true; }, [] { return false; },
                                    [] { return false; }, [] { return false; }});
        ui::show_optional_notice(window, missing.optional);
    } else {
        ui::show_optional_notice(window, ui::check_dependencies().optional);
        window.resize(width, height);
    }
    window.show();
    QTest::qWait(300);
    if (!size.isEmpty() && window.size() != QSize(width, height))
        std::fprintf(stderr, "la ventana quedó en %dx%d (pedido %dx%d)\n", window.width(),
                     window.height(), width, height);
    const int failures = tab_shots(window, out);
    window.close();
    return failures == 0 ? 0 : 1;
}
