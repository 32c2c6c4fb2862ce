// Packets per second that the capture engine counts during a UDP flood on the
// capture lab, and the CPU it spends per packet, optionally writing every
// frame to FILE. Run inside namespace qv7probe (bench/capture.sh does it).
//   bench_capture SENDER SECONDS [FILE]
// The last line is the CPU µs per packet counted.
//   bench_capture listen SRC_MAC [FILE]
// Counts the lab's UDP frames from SRC_MAC, as tcpdump would, until SIGINT or
// SIGTERM; says "listening on qv7mp" on stderr once capturing, and
// "counted=N delivered=M" on stdout at the end. The flood and the timing are
// the caller's, as for tcpdump (bench/compare/capture.sh).
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/base/process.h"
#include "core/capture.h"
#include "core/capture/capture_sys.h"

using namespace std::chrono_literals;

namespace {

int listen_until_interrupted(const std::string& src_mac, const char* file) {
    // Blocked before the engine starts its threads, so that only sigwait
    // takes the interrupt.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    long long delivered = 0;
    core::capture::PacketCapture engine("qv7mp", "udp and ether src " + src_mac,
                                        [&](const core::capture::CaptureRecord&) { ++delivered; });
    if (file) engine.set_output(std::string(file));
    engine.start();
    std::fprintf(stderr, "listening on qv7mp\n");
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    engine.stop();
    engine.wait();
    const long long counted = engine.get_stats()["total"];
    std::printf("counted=%lld delivered=%lld\n", counted, delivered);
    return counted > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "listen")
        return listen_until_interrupted(argv[2], argc > 3 ? argv[3] : nullptr);
    if (argc < 3) return std::fprintf(stderr, "usage: %s SENDER SECONDS\n", argv[0]), 2;
    const std::string sender = argv[1];
    const std::string seconds = argv[2];
    auto mac = core::capture::sys::interface_mac("qv7mp");
    auto src = core::proc::run(
        {"ip", "netns", "exec", "qv7src", "cat", "/sys/class/net/qv7ms/address"}, 5s);
    if (!mac || src.out.size() < 17) return std::fprintf(stderr, "not in the capture lab\n"), 1;
    char probe[18];
    std::snprintf(probe, sizeof probe, "%02x:%02x:%02x:%02x:%02x:%02x", (*mac)[0], (*mac)[1],
                  (*mac)[2], (*mac)[3], (*mac)[4], (*mac)[5]);
    std::string src_mac = src.out.substr(0, 17);

    long long delivered = 0;
    core::capture::PacketCapture engine("qv7mp", "udp and ether src " + src_mac,
                                        [&](const core::capture::CaptureRecord&) { ++delivered; });
    if (argc > 3) engine.set_output(std::string(argv[3]));
    const auto cpu_now = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    engine.start();
    std::this_thread::sleep_for(500ms);
    const double cpu0 = cpu_now();
    auto t0 = std::chrono::steady_clock::now();
    auto flood = core::proc::run({"ip", "netns", "exec", "qv7src", sender, "qv7ms", probe,
                                  "10.77.1.40", "10.77.1.10", "flood-udp", "--seconds", seconds},
                                 120s);
    std::this_thread::sleep_for(300ms);  // let the last block through
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    engine.stop();
    while (!engine.finished()) std::this_thread::sleep_for(10ms);
    const double cpu_us = cpu_now() - cpu0;
    long long sent = std::atoll(flood.out.c_str());
    long long counted = engine.get_stats()["total"];
    std::printf(
        "sent=%lld counted=%lld delivered=%lld seconds=%.2f counted_pps=%.0f sent_pps=%.0f\n", sent,
        counted, delivered, elapsed, counted / (elapsed - 0.3), sent / (elapsed - 0.3));
    std::printf("%.3f\n", counted ? cpu_us / double(counted) : 0.0);
    return 0;
}
