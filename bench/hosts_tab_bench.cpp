// Building the Hosts / Cisco tab over a 200 000-line hosts file (both file
// tables are filled while the tab is built), offscreen.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/hosts.h"
#include "ui/tab_hosts.h"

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
    }
    fs::remove_all(dir);
}
