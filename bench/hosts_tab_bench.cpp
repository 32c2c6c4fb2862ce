// Building the Hosts / Cisco tab over a 200 000-line hosts file (both file
// tables are filled while the tab is built), offscreen; then what a switch
// table at the read's row limit costs the window in memory.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/hosts.h"
#include "ui/tab_hosts.h"

namespace {

// Resident memory of this process (Linux), in KiB.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "quorvel-hosts-tab-bench";
    fs::create_directories(dir);
    std::string content;
    for (int i = 0; i < 200000; ++i)
        content += "0.0.0.0 ads" + std::to_string(i) + ".example.com # list\n";
    std::ofstream(dir / "hosts", std::ios::binary) << content;
    core::hosts::set_hosts_path((dir / "hosts").string());
    core::hosts::set_lmhosts_path((dir / "lmhosts").string());
    const auto t0 = std::chrono::steady_clock::now();
    {
        ui::HostsTab tab;
        const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
        std::printf("HostsTab built over 200000 hosts entries: %.0f ms\n", d.count());

        std::vector<core::hosts::MacTableEntry> rows;
        const size_t n = core::hosts::kMaxMacTableRows;
        rows.reserve(n);
        char mac[18];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(mac, sizeof mac, "00:11:22:%02X:%02X:%02X", unsigned(i >> 16 & 255),
                          unsigned(i >> 8 & 255), unsigned(i & 255));
            rows.push_back({std::to_string(1 + i % 4094), mac, "DYNAMIC",
                            "Gi" + std::to_string(1 + i % 9) + "/0/" + std::to_string(1 + i % 48)});
        }
        const long before = resident_kib();
        const auto t1 = std::chrono::steady_clock::now();
        QMetaObject::invokeMethod(&tab, "_cisco_done", Qt::DirectConnection,
                                  Q_ARG(ui::MacTableResult, ui::MacTableResult(std::move(rows))),
                                  Q_ARG(QString, QString()));
        const std::chrono::duration<double, std::milli> f = std::chrono::steady_clock::now() - t1;
        std::printf("MAC table of %zu rows shown: %.0f ms, %.1f MiB more resident memory\n", n,
                    f.count(), (resident_kib() - before) / 1024.0);
    }
    fs::remove_all(dir);
}
