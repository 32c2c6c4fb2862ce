#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/facility_flag.h"
#include "core/base/numfmt.h"

// Path tracing: TTL-limited probes (or the system tool), the OSI reading of
// every hop, a simulated return path and stack, and a short ping series.
namespace core::tracert {

// Fixed when first read: the packet facility could be loaded, so crafted
// probes replace the system tool. Only tests change it.
extern FacilityFlag PACKET_DRIVER_AVAILABLE;

// Round-trip times are shown with one decimal.
using core::format1;

struct HopInfo {
    int hop = 0;
    std::string ip;
    std::string hostname;
    std::optional<double> rtt_ms;
    int osi_layer = 3;
    std::string status;
    std::optional<int> icmp_type;
    std::string osi_desc;
    std::string direction;

    bool operator==(const HopInfo&) const = default;
};

struct OsiLayerInfo {
    int layer = 0;
    std::string name;
    std::string desc;
    bool active = false;
    std::string note;

    bool operator==(const OsiLayerInfo&) const = default;
};

struct PingResult {
    std::string ip;
    std::optional<double> rtt_ms;
    std::string status;

    bool operator==(const PingResult&) const = default;
};

struct OsiLayerName {
    int layer;
    const char* name;
    const char* desc;
};

// Index 0 is layer 1.
extern const std::array<OsiLayerName, 7> OSI_LAYERS;

struct TraceResult {
    std::vector<HopInfo> outbound;     // hop order
    std::vector<HopInfo> return_hops;  // last answering hop first
    std::vector<OsiLayerInfo> layers;  // layer 7 first
    // Why there was no trace (a destination that does not resolve, a tool
    // that could not run); empty when the trace ran.
    std::string error;
    // Which way the trace went when it was not the crafted probes, and why;
    // empty otherwise.
    std::string note;
    // Stopped through the cancel flag: `outbound` holds the hops so far.
    bool cancelled = false;
    // The protocol of the probes actually sent ("ICMP", "UDP", "TCP"): the
    // one asked for, or the system tool's own.
    std::string proto;
};

using HopCallback = std::function<void(const HopInfo&)>;
// A probe's answer (or its timeout) as soon as it is known, before names and
// OSI readings: for a live "hop n of max".
using ProbeCallback = std::function<void(const HopInfo& hop, int max_hops)>;

// `proto` is "ICMP", "UDP" or "TCP"; any other text acts as "ICMP". The
// callback runs in the caller's thread, once per hop, after the trace ended.
// A set `cancel` ends the trace within about 100 ms (between probes, or the
// system tool killed), with the hops so far and `cancelled` set.
TraceResult run_traceroute(const std::string& target, int max_hops = 30, int timeout = 2,
                           const std::string& proto = "ICMP", const HopCallback& callback = {},
                           const std::atomic<bool>* cancel = nullptr,
                           const ProbeCallback& on_probe = {});

// `on_echo(i, count)` after the i-th echo (1-based); a set `cancel` ends the
// series within about 100 ms with the echoes so far.
std::vector<PingResult> ping_host(const std::string& target, int count = 4,
                                  const std::atomic<bool>* cancel = nullptr,
                                  const std::function<void(int, int)>& on_echo = {});

// ---- steps, public for tests ----

// An IPv4 or IPv6 literal, or an RFC 1123 host name. Nothing that could be
// read as an option ("-...") or that holds blanks passes.
bool is_valid_target(const std::string& target);

std::vector<HopInfo> _tracert_probe(const std::string& target, int max_hops, int timeout,
                                    const std::string& proto,
                                    const std::atomic<bool>* cancel = nullptr,
                                    const ProbeCallback& on_probe = {});

// The system tool, stopped (and its output ignored) after `limit`.
std::vector<HopInfo> _tracert_native(const std::string& target, int max_hops, int timeout,
                                     std::chrono::milliseconds limit = std::chrono::seconds(60));

struct NativeTrace {
    std::vector<HopInfo> hops;
    std::string error;       // why the tool gave no trace; empty when it ran
    bool cancelled = false;  // the tool was killed through the cancel flag; `hops` so far
};

// The system tool towards `target`, resolved first so that the tool traces
// the very address that marks the "reached" hop.
NativeTrace native_trace(const std::string& target, int max_hops, int timeout,
                         std::chrono::milliseconds limit = std::chrono::seconds(60),
                         const std::atomic<bool>* cancel = nullptr);

// The arguments of the system tool for this system.
std::vector<std::string> native_command(const std::string& target, int max_hops, int timeout);

// One printed line of `tracert` / `traceroute`, or nullopt when it is not a
// hop line. The hop is the first address that answered (a name's address in
// parentheses or brackets included), with the mean of every time of the line
// ("<1 ms" counts as 1 ms); a line with asterisks and no address is a
// timeout. A "!H", "!N"... mark after the address is an ICMP "destination
// unreachable" (type 3).
std::optional<HopInfo> parse_native_line(const std::string& line);
// Every hop line; the hop whose address is `destination` is "reached", and
// nothing after it is read.
std::vector<HopInfo> parse_native_output(const std::string& text,
                                         const std::string& destination = {});

// The MAC of a local neighbour ("00:1A:..."), or empty text.
using MacLookup = std::function<std::string(const std::string& ip)>;
// Only a first hop that answered within 2 ms and whose MAC `mac_of` knows is
// taken for a layer-2 device; every other answering hop is layer 3.
void _annotate_osi(std::vector<HopInfo>& hops, const MacLookup& mac_of = nullptr);
// `proto`: what the probes were ("ICMP", "UDP" or "TCP").
std::vector<OsiLayerInfo> _build_osi_simulation(const std::vector<HopInfo>& hops,
                                                const std::string& proto = "ICMP");
std::vector<HopInfo> build_return_path(const std::vector<HopInfo>& hops);

}  // namespace core::tracert
