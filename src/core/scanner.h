#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/facility_flag.h"
#include "core/base/ipaddr.h"
#include "core/base/numfmt.h"
#include "core/base/platform.h"
#include "core/base/types.h"

// LAN discovery: local interfaces, networks and the default gateway; the ARP
// and ping sweeps with their per-host description; the full port scan.
namespace core::scanner {

// Fixed when first read: the packet facility could be loaded with everything
// the ARP sweep needs / the vendor database could be loaded. Only tests change
// them, to walk the fallbacks.
extern FacilityFlag PACKET_DRIVER_AVAILABLE;
extern FacilityFlag VENDOR_DB_AVAILABLE;
// The ping sweep may send its own echo requests (else it runs the system's
// ping). Whether a socket can be had is learnt when a sweep starts; tests
// clear this so that a stand-in ping answers and nothing leaves the machine.
extern bool ECHO_SOCKET_AVAILABLE;

// The vendor database is looked for beside the program, and so are the
// program's other run-time pieces (start-up looks there for Qt's platforms).
using core::executable_dir;
// Latencies are shown with one decimal.
using core::format1;

// Usable IPv4 addresses of the interfaces that are up, loopback excluded.
std::vector<InterfaceInfo> get_local_interfaces();

// "192.168.1.10", "255.255.255.0" -> "192.168.1.0/24"; a mask that is not
// contiguous (or a bad address) gives the address's first three parts + ".0/24".
std::string ip_to_network(const std::string& ip, const std::string& netmask);

// The default gateway from `ipconfig` (Windows) or `ip route`, or nullopt.
std::optional<std::string> get_gateway();

// The parsers behind get_gateway, over the tools' decoded output.
std::optional<std::string> parse_gateway_ipconfig(const std::string& output);
std::optional<std::string> parse_gateway_ip_route(const std::string& output);

// ---- Host discovery and port scans -------------------------------------

// One live host.
struct HostInfo {
    std::string ip;
    std::string mac;              // "00:1A:2B:3C:4D:5E", or "N/A" when the ARP cache has none
    std::string hostname;         // primary reverse name, or empty
    std::string vendor;           // the vendor's long name (short where none), or empty
    std::vector<int> open_ports;  // open quick ports, in probing order
    std::string device_type;
    // The echo's round trip: the ping sweep's own, the time the system's ping
    // printed, or one echo sent after the ARP reply; nullopt when no echo
    // could be sent or it was not answered.
    std::optional<double> latency_ms;

    bool operator==(const HostInfo&) const = default;
};

// One open port of the full scan.
struct PortResult {
    int port = 0;
    std::string service;  // services database name for the TCP port, or "unknown"

    bool operator==(const PortResult&) const = default;
};

using HostCallback = std::function<void(const HostInfo&)>;
// A line for the user about how the sweep is being done.
using NoticeCallback = std::function<void(const std::string&)>;
using PortCallback = std::function<void(const PortResult&)>;
// How far a sweep or scan is: `done` of `total` steps (addresses, ports).
using ProgressCallback = std::function<void(size_t done, size_t total)>;

// Probed in this order, and listed in it.
inline const std::vector<int> QUICK_PORTS = {22, 23, 80, 443, 8080, 3389, 445, 139};

bool _ping_host(const std::string& ip, int timeout = 1);
std::string _get_mac_from_arp_cache(const std::string& ip);
std::string _resolve_hostname(const std::string& ip);
std::string _get_vendor(const std::string& mac);
// All ports are probed at once, 0.3 s each; the result keeps the order of `ports`.
std::vector<int> _scan_ports_quick(const std::string& ip,
                                   const std::vector<int>& ports = QUICK_PORTS);
std::string _classify_device(const std::vector<int>& open_ports, const std::string& hostname);

// Both sweeps call `callback` and `progress` on the calling thread, one
// record at a time. Once `*stop` is set they start nothing new and return
// within a second with what they found, their own threads joined; a stopped
// ARP sweep does not fall back. `progress` counts addresses settled (for the
// ARP sweep, the waits of its tries fill the count).
// ARP: in answer order. Falls back to the ping sweep on any failure, and
// when the block is on no local link (reached through a router, where no host
// hears our requests); `notice` then gets the reason, before any host.
std::vector<HostInfo> scan_network_arp(const std::string& network_cidr,
                                       const HostCallback& callback = nullptr,
                                       const NoticeCallback& notice = nullptr,
                                       const std::atomic<bool>* stop = nullptr,
                                       const ProgressCallback& progress = nullptr);
// Ping: echo requests sent by the program itself, every address in flight
// at once (the system's ping, `max_workers` at a time, when no echo socket
// can be had); reported in completion order, returned sorted by address.
std::vector<HostInfo> scan_network_ping(const std::string& network_cidr,
                                        const HostCallback& callback = nullptr,
                                        int max_workers = 50,
                                        const std::atomic<bool>* stop = nullptr,
                                        const ProgressCallback& progress = nullptr);
// TCP connect scan of port_range (both ends included), many ports at once;
// records and callbacks in ascending port order, on the calling thread.
// `progress(done, total)` counts the ports settled in order (the port reached
// is the range's first + done - 1). Once `*stop` is set no further port is
// probed and the scan returns within half a second with what it found.
std::vector<PortResult> scan_ports_full(const std::string& ip,
                                        std::pair<int, int> port_range = {1, 1024},
                                        const PortCallback& callback = nullptr,
                                        const std::atomic<bool>* stop = nullptr,
                                        const ProgressCallback& progress = nullptr);

// ---- Pieces of the above, public for their tests ------------------------

// Empty when the block can be swept; otherwise the user's explanation (an
// unreadable network or one too large).
std::string sweep_refusal(const std::string& network_cidr);

// What the user is told when the ARP sweep gives way to the ping sweep.
std::string arp_fallback_text(const std::string& network_cidr, const Error& failure);

// The MAC of `arp -a` output (Windows "00-1a-..." or Linux "00:1a:..."), or "N/A".
std::string parse_arp_mac(const std::string& output);

// The service name of a TCP port, or "unknown".
std::string service_name(int port);

// Runs probe(i) for i in [0, count) on up to `workers` threads, in ascending
// order of i, and hands each result to `report` (and the number completed
// to `progress`) on the calling thread as the probes complete. Every pool
// thread is joined before it returns.
void run_pool(size_t count, int workers,
              const std::function<std::optional<HostInfo>(size_t)>& probe,
              const HostCallback& report, const ProgressCallback& progress = nullptr);

}  // namespace core::scanner
