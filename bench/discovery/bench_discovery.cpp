// Wall times of the discovery engine on the lab segment (run by run.sh,
// inside the qv5-probe namespace). Prints one line per measurement.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "core/scanner.h"

namespace {

namespace sc = core::scanner;

void timed(const char* what, const std::function<std::string()>& run) {
    const auto start = std::chrono::steady_clock::now();
    const std::string result = run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%-44s %7.2f s   %s\n", what, took.count(), result.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // `arp NET` / `ping NET`: one sweep, its hosts' addresses one a line.
    // Timed from outside as a whole process, as the tool beside it is.
    if (argc == 3 && (std::string(argv[1]) == "arp" || std::string(argv[1]) == "ping")) {
        const bool arp = std::string(argv[1]) == "arp";
        const auto hosts = arp ? sc::scan_network_arp(argv[2]) : sc::scan_network_ping(argv[2]);
        for (const auto& h : hosts) std::printf("%s\n", h.ip.c_str());
        return 0;
    }
    const std::string net = argc > 1 ? argv[1] : "10.55.1.0/24";
    const std::string silent = argc > 2 ? argv[2] : "10.55.1.50";
    if (!sc::PACKET_DRIVER_AVAILABLE)
        std::puts("(libpcap missing: the ARP line is the ping sweep)");
    timed(("ARP sweep " + net).c_str(),
          [&] { return std::to_string(sc::scan_network_arp(net).size()) + " hosts"; });
    timed(("ping sweep " + net + " (50 at a time)").c_str(),
          [&] { return std::to_string(sc::scan_network_ping(net).size()) + " hosts"; });
    timed(("quick ports of silent " + silent).c_str(),
          [&] { return std::to_string(sc::_scan_ports_quick(silent).size()) + " open"; });
    timed(("full scan 1-1024 of filtered " + silent).c_str(),
          [&] { return std::to_string(sc::scan_ports_full(silent).size()) + " open"; });
    return 0;
}
