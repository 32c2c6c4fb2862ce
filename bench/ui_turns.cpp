// The longest event-loop turn of the main window while each long action runs,
// on loopback only: a ping sweep of 127.0.0.0/30, a full scan of 127.0.0.1, a
// trace to 127.0.0.1, a switch read against a silent TCP listener opened here,
// and a firewall listing through a slow stand-in `netsh` first on PATH.
//
//   QT_QPA_PLATFORM=offscreen bench_ui_turns
//
// The widgets are found by object name inside their tab; an action whose
// widgets are missing is skipped and named as such.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../tests/support/turn_probe.h"
#include "ui/main_window.h"
#include "ui/worker.h"

namespace {

constexpr int kLimitMs = 60000;

struct Outcome {
    qint64 longest_ms = -1;
    qint64 elapsed_ms = 0;
    bool finished = false;
    QString status;
};

template <typename T>
T* find(QWidget* tab, const char* name) {
    return tab ? tab->findChild<T*>(name) : nullptr;
}

// Clicks `start`, then lets the loop run until every job the click started has
// ended (or the limit, then everything is cancelled); the probe measures turns
// from the click to the end.
Outcome drive(QAbstractButton* start, const std::function<QString()>& status) {
    Outcome o;
    auto& launcher = ui::Launcher::instance();
    bool seen_job = false;
    QElapsedTimer t;
    t.start();
    o.longest_ms = qvtest::longest_turn_during([&] { start->click(); },
                                               [&] {
                                                   const int n = launcher.running_count();
                                                   if (n > 0) seen_job = true;
                                                   // A click that started nothing (refused input,
                                                   // instant answer) ends it too.
                                                   return (seen_job && n == 0) ||
                                                          (!seen_job && t.elapsed() > 2000);
                                               },
                                               kLimitMs);
    o.elapsed_ms = t.elapsed();
    o.finished = launcher.running_count() == 0;
    if (!o.finished) launcher.cancel_all_and_wait(std::chrono::milliseconds(3000));
    QTest::qWait(50);  // the last posts and the status
    o.status = status ? status() : QString();
    return o;
}

void print(const char* action, const Outcome& o) {
    std::printf("%-34s turno más largo %5lld ms   duración %6lld ms   %s   %s\n", action,
                static_cast<long long>(o.longest_ms), static_cast<long long>(o.elapsed_ms),
                o.finished ? "terminó" : "CANCELADO por límite", qPrintable(o.status.simplified()));
}

// A TCP listener on 127.0.0.1 that takes connections into its backlog and
// never answers; its port, or 0.
struct SilentListener {
    int fd = -1;
    int port = 0;
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~SilentListener() {
        if (fd >= 0) ::close(fd);
    }
};

void skip(const char* action, const QString& why) {
    std::printf("%-34s omitido: %s\n", action, qPrintable(why));
}

QString text_of(QWidget* tab, const char* label) {
    auto* l = find<QLabel>(tab, label);
    return l ? l->text() : QString();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // The stand-in netsh must be first on PATH before the firewall tab exists.
    QTemporaryDir fake_dir;
    const QString netsh = fake_dir.filePath("netsh");
    {
        QFile f(netsh);
        if (!f.open(QIODevice::WriteOnly)) return 2;
        f.write("#!/bin/sh\nsleep 2\necho 'Ok.'\n");
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    qputenv("PATH", (fake_dir.path() + ":" + qEnvironmentVariable("PATH")).toLocal8Bit());

    QApplication app(argc, argv);
    QTemporaryDir stamp;
    ui::MainWindow window(stamp.path());
    window.show();
    window.build_all_tabs();  // tabs are otherwise built after the first paint
    QTest::qWait(200);
    // Jobs the tabs start on their own (first listings) end before measuring.
    for (QElapsedTimer t; !t.isValid() || t.elapsed() < 15000;) {
        if (!t.isValid()) t.start();
        if (ui::Launcher::instance().running_count() == 0) break;
        QTest::qWait(20);
    }

    QWidget* discovery = window.tabs->widget(0);
    QWidget* firewall = window.tabs->widget(2);
    QWidget* tracert = window.tabs->widget(4);
    QWidget* hosts = window.tabs->widget(5);

    // Ping sweep of 127.0.0.0/30.
    {
        auto* net = find<QLineEdit>(discovery, "network_edit");
        auto* scan = find<QAbstractButton>(discovery, "scan_btn");
        if (!net || !scan) {
            skip("barrido 127.0.0.0/30", "faltan network_edit/scan_btn en Discovery");
        } else {
            window.tabs->setCurrentIndex(0);
            net->setText("127.0.0.0/30");
            print("barrido 127.0.0.0/30",
                  drive(scan, [=] { return text_of(discovery, "status_label"); }));
        }
    }
    // Full scan of 127.0.0.1: the host row of the sweep selected first.
    {
        auto* table = find<QTableWidget>(discovery, "table");
        auto* full = find<QAbstractButton>(discovery, "port_scan_btn");
        int row = -1;
        for (int r = 0; table && r < table->rowCount(); ++r)
            if (table->item(r, 0) && table->item(r, 0)->text() == "127.0.0.1") row = r;
        if (!table || !full) {
            skip("escaneo completo 127.0.0.1", "faltan table/port_scan_btn en Discovery");
        } else if (row < 0) {
            skip("escaneo completo 127.0.0.1", "el barrido no dejó la fila de 127.0.0.1");
        } else {
            table->selectRow(row);
            print("escaneo completo 127.0.0.1",
                  drive(full, [=] { return text_of(discovery, "port_status_label"); }));
        }
    }
    // Trace to 127.0.0.1.
    {
        auto* target = find<QLineEdit>(tracert, "target_edit");
        auto* run = find<QAbstractButton>(tracert, "run_btn");
        if (!target || !run) {
            skip("traza a 127.0.0.1", "faltan target_edit/run_btn en Tracert");
        } else {
            window.tabs->setCurrentIndex(4);
            target->setText("127.0.0.1");
            print("traza a 127.0.0.1", drive(run, [=] { return text_of(tracert, "status_lbl"); }));
        }
    }
    // Switch read against a listener that accepts and never speaks.
    {
        SilentListener silent;
        auto* host = find<QLineEdit>(hosts, "sw_host");
        auto* port = find<QWidget>(hosts, "sw_port");
        auto* user = find<QLineEdit>(hosts, "sw_user");
        auto* pwd = find<QLineEdit>(hosts, "sw_pwd");
        auto* connect_btn = find<QAbstractButton>(hosts, "connect_btn");
        if (!host || !port || !connect_btn) {
            skip("lectura del switch (silencioso)", "faltan sw_host/sw_port/connect_btn en Hosts");
        } else if (silent.port == 0) {
            skip("lectura del switch (silencioso)", "no se pudo abrir la escucha en 127.0.0.1");
        } else {
            window.tabs->setCurrentIndex(5);
            host->setText("127.0.0.1");
            const QString p = QString::number(silent.port);
            if (auto* e = qobject_cast<QLineEdit*>(port))
                e->setText(p);
            else
                port->setProperty("value", silent.port);
            if (user) user->setText("admin");
            if (pwd) pwd->setText("x");
            print("lectura del switch (silencioso)",
                  drive(connect_btn, [=] { return text_of(hosts, "cisco_status"); }));
        }
    }
    // Firewall listing through the slow netsh.
    {
        auto* load = find<QAbstractButton>(firewall, "load_in_btn");
        if (!load) {
            skip("listado del firewall (netsh lento)", "falta load_in_btn en Firewall");
        } else if (!load->isEnabled()) {
            skip("listado del firewall (netsh lento)", "load_in_btn deshabilitado");
        } else {
            window.tabs->setCurrentIndex(2);
            print("listado del firewall (netsh lento)",
                  drive(load, [=] { return text_of(firewall, "status_label"); }));
        }
    }

    window.close();
    return 0;
}
