#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/base/numfmt.h"
#include "core/base/process.h"
#include "core/base/text.h"
#include "core/net/icmp_echo.h"
#include "core/net/neighbors.h"
#include "core/net/socket.h"
#include "core/net/tcp_probe.h"
#include "core/scanner.h"
#include "core/scanner/arp_sweep.h"
#include "core/scanner/vendor.h"

namespace core::scanner {
namespace {

using namespace std::chrono_literals;

constexpr auto QUICK_TIMEOUT = 300ms;
constexpr auto FULL_TIMEOUT = 500ms;
// Connects in flight during a full scan: 1024 filtered ports take four
// time-outs instead of 1024, well under the usual 1024-descriptor limit.
constexpr size_t FULL_PARALLEL = 256;
// Hosts of a sweep described at once. Each description waits on its own
// name look-up (bounded), so with this many a block's names cost one limit,
// not one per host; past kMaxAbandonedLookups silent look-ups none starts.
constexpr int kDescribers = 48;
// The ping sweep's requests: two tries half a second apart, and the sweep
// ends 1.2 s after the last, so that every host has its full second and a
// host that answers 1.5 s late is still heard.
constexpr net::SweepPlan kEchoPlan{1000, std::chrono::milliseconds(500), 2,
                                   std::chrono::milliseconds(1200)};
// The ping sweep's pool when the ARP sweep falls back to it.
constexpr int kPingWorkers = 50;

std::vector<int> scan_ports_quick(uint32_t address, const std::vector<int>& ports) {
    std::vector<char> open(ports.size(), 0);
    tcpprobe::probe(address, ports, QUICK_TIMEOUT, ports.size(),
                    [&](size_t i, bool is_open) { open[i] = is_open; });
    std::vector<int> out;
    for (size_t i = 0; i < ports.size(); ++i)
        if (open[i]) out.push_back(ports[i]);
    return out;
}

// A host that answered, before its description.
struct Found {
    uint32_t ip = 0;
    std::string mac;  // empty: read from the neighbour table once it answered
    std::optional<double> latency;
    // Found by ARP: one echo request measures the round trip, where this
    // process may send one.
    bool echo = false;
    const std::atomic<bool>* stop = nullptr;
};

// One echo request to a host that answered ARP, and its round trip; nullopt
// when no echo may be sent or the host does not answer it within the ping
// sweep's own wait.
constexpr net::SweepPlan kOneEcho{1000, std::chrono::milliseconds(1000), 1,
                                  std::chrono::milliseconds(2000)};
std::optional<double> echo_round_trip(uint32_t address, const std::atomic<bool>* stop) {
    if (!ECHO_SOCKET_AVAILABLE) return std::nullopt;
    std::optional<double> rtt;
    const Status failure = net::icmp::sweep(
        {address}, kOneEcho, [&](size_t, double ms) { rtt = std::max(0.1, round1(ms)); }, nullptr,
        stop);
    if (failure) return std::nullopt;
    return rtt;
}

HostInfo describe(uint32_t address, std::string mac, std::optional<double> latency,
                  bool echo = false, const std::atomic<bool>* stop = nullptr) {
    if (echo && !latency) latency = echo_round_trip(address, stop);
    HostInfo h;
    h.ip = ip::ipv4_text(address);
    h.mac = mac.empty() ? _get_mac_from_arp_cache(h.ip) : std::move(mac);
    h.hostname = net::reverse_lookup(address);
    h.vendor = _get_vendor(h.mac);
    h.open_ports = scan_ports_quick(address, QUICK_PORTS);
    h.device_type = _classify_device(h.open_ports, h.hostname);
    h.latency_ms = latency;
    return h;
}

// Describes the hosts of a sweep on pool threads and hands the records back
// in the order the answers came, on the thread that asks for them.
class OrderedDescriber final {
  public:
    explicit OrderedDescriber(int threads) : threads_(threads) {}
    ~OrderedDescriber() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        work_cv_.notify_all();
        for (auto& t : pool_) t.join();
    }
    OrderedDescriber(const OrderedDescriber&) = delete;
    OrderedDescriber& operator=(const OrderedDescriber&) = delete;

    void submit(const Found& a) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(a);
            done_.emplace_back();
        }
        if (pool_.size() < size_t(threads_)) pool_.emplace_back([this] { work(); });
        work_cv_.notify_one();
    }

    // Reports the finished records that are next in order; with `wait`,
    // every record, blocking until the last is done or `*stop` is set.
    void report(const HostCallback& cb, std::vector<HostInfo>& out, bool wait,
                const std::atomic<bool>* stop = nullptr) {
        std::unique_lock lock(mutex_);
        while (reported_ < done_.size()) {
            while (!done_[reported_]) {
                if (!wait || (stop && stop->load())) return;
                done_cv_.wait_for(lock, std::chrono::milliseconds(50));
            }
            HostInfo h = *done_[reported_++];
            lock.unlock();
            out.push_back(h);
            if (cb) cb(out.back());
            lock.lock();
        }
    }

  private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_cv_.wait(lock, [&] { return closed_ || taken_ < jobs_.size(); });
            // Closed early only when the sweep failed: what is left is dropped.
            if (closed_ || taken_ >= jobs_.size()) return;
            const size_t i = taken_++;
            const Found a = jobs_[i];
            lock.unlock();
            HostInfo h = describe(a.ip, a.mac, a.latency, a.echo, a.stop);
            lock.lock();
            done_[i] = std::move(h);
            done_cv_.notify_all();
        }
    }

    int threads_;
    std::vector<std::thread> pool_;
    std::mutex mutex_;
    std::condition_variable work_cv_, done_cv_;
    std::deque<Found> jobs_;
    std::deque<std::optional<HostInfo>> done_;
    size_t taken_ = 0, reported_ = 0;
    bool closed_ = false;
};

}  // namespace

// ---- One host -------------------------------------------------------------

namespace {

// One echo request; a stop kills the ping in flight within about 100 ms.
// `rtt` gets the round trip ping printed (nullopt when it printed none).
bool ping_host(const std::string& ip, int timeout, const std::atomic<bool>* stop,
               std::optional<double>* rtt = nullptr) {
    const auto run = proc::run(proc::ping_command(ip, std::chrono::seconds(timeout)),
                               std::chrono::seconds(timeout + 2), stop);
    if (rtt) {
        const auto ms = proc::ping_reply_ms(run.out);
        *rtt = ms ? std::optional<double>(std::max(0.1, round1(*ms))) : std::nullopt;
    }
    return run.ok();
}

}  // namespace

bool _ping_host(const std::string& ip, int timeout) {
    return ping_host(ip, timeout, nullptr);
}

std::string parse_arp_mac(const std::string& output) {
    std::string_view rest = output;
    for (std::string_view piece = text::next_field(rest); !piece.empty();
         piece = text::next_field(rest)) {
        // A longer hardware address (InfiniBand's 20 bytes) is no MAC; a MAC
        // glued to punctuation or text is the MAC alone.
        if (piece.size() < 17) continue;
        const char after = piece.size() > 17 ? piece[17] : ' ';
        if (text::hex_value(after) >= 0 || after == ':' || after == '-') continue;
        // Six hex pairs joined by '-' or ':', mixed as some tools print them.
        std::string head(piece.substr(0, 17));
        std::replace(head.begin(), head.end(), '-', ':');
        if (const auto mac = net::parse_mac(head)) return net::mac_text(*mac, net::MacCase::upper);
    }
    return "N/A";
}

std::string _get_mac_from_arp_cache(const std::string& ip) {
    // Read from the table itself: `arp -a` resolves names first (seconds with
    // a silent resolver) and is not in an ordinary user's PATH on Linux.
    const auto address = ip::parse_ipv4(ip);
    const auto mac = address ? net::neighbor_mac(*address) : std::nullopt;
    return mac ? net::mac_text(*mac, net::MacCase::upper) : "N/A";
}

std::string _resolve_hostname(const std::string& ip) {
    const auto address = ip::parse_ipv4(ip);
    return address ? net::reverse_lookup(*address) : std::string();
}

std::string _get_vendor(const std::string& mac) {
    if (!VENDOR_DB_AVAILABLE || mac == "N/A") return {};
    return vendor::lookup(mac);
}

std::vector<int> _scan_ports_quick(const std::string& ip, const std::vector<int>& ports) {
    const auto address = ip::parse_ipv4(ip);
    if (!address) return {};
    return scan_ports_quick(*address, ports);
}

std::string _classify_device(const std::vector<int>& open_ports, const std::string& hostname) {
    auto has = [&](int p) {
        return std::find(open_ports.begin(), open_ports.end(), p) != open_ports.end();
    };
    std::string name = hostname;
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    auto named = [&] {
        for (const char* w : {"router", "gateway", "ap", "cisco", "switch"})
            if (name.find(w) != std::string::npos) return true;
        return false;
    };
    if (has(22) && has(23)) return "Switch/Router";
    if (has(23) && !has(80)) return "Network Device (Telnet)";
    if ((has(80) || has(443)) && named()) return "Router/AP";
    if (has(80) || has(443)) return "Web Device";
    if (has(3389)) return "Windows PC (RDP)";
    if (has(445) || has(139)) return "Windows/Samba";
    if (has(22)) return "Linux/Unix";
    return "Host";
}

// ---- Networks ---------------------------------------------------------------

std::string sweep_refusal(const std::string& network_cidr) {
    const auto net = ip::parse_network(network_cidr);
    if (!net)
        return "Red no válida: «" + core::text::trim(network_cidr) +
               "». Escribe una red IPv4 en notación CIDR, por ejemplo 192.168.1.0/24.";
    if (net->prefix < ip::kMinSweepPrefix)
        return "Red demasiado grande: " + core::text::trim(network_cidr) +
               " tiene más de 65.534 direcciones; el barrido admite como máximo una /16.";
    return {};
}

// ---- Sweeps -----------------------------------------------------------------

void run_pool(size_t count, int workers,
              const std::function<std::optional<HostInfo>(size_t)>& probe,
              const HostCallback& report, const ProgressCallback& progress) {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::optional<HostInfo>> finished;
    std::atomic<size_t> next{0};
    const size_t n = std::min<size_t>(count, size_t(std::max(workers, 1)));
    std::vector<std::jthread> pool;
    pool.reserve(n);
    for (size_t t = 0; t < n; ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < count;) {
                auto r = probe(i);
                std::lock_guard lock(mutex);
                finished.push_back(std::move(r));
                cv.notify_one();
            }
        });
    for (size_t seen = 0; seen < count; ++seen) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return !finished.empty(); });
        auto r = std::move(finished.front());
        finished.pop_front();
        lock.unlock();
        if (r && report) report(*r);
        if (progress) progress(seen + 1, count);
    }
}

namespace {

void sort_by_address(std::vector<HostInfo>& hosts) {
    std::sort(hosts.begin(), hosts.end(), [](const HostInfo& a, const HostInfo& b) {
        return ip::parse_ipv4(a.ip).value_or(0) < ip::parse_ipv4(b.ip).value_or(0);
    });
}

// Runs the system's ping for every usable address of `net` on up to
// `workers` threads: the way when no echo socket can be had. Once `stop` is
// set no further address is pinged.
std::vector<HostInfo> ping_sweep_commands(const std::vector<uint32_t>& addresses,
                                          const HostCallback& callback, int workers,
                                          const std::atomic<bool>* stop,
                                          const ProgressCallback& progress) {
    std::vector<HostInfo> out;
    run_pool(
        addresses.size(), workers,
        [&](size_t i) -> std::optional<HostInfo> {
            if (stop && *stop) return std::nullopt;
            const std::string ip = ip::ipv4_text(addresses[i]);
            // The round trip ping itself measured, not the time its process
            // took (which adds its start and name look-ups).
            std::optional<double> rtt;
            const bool alive = ping_host(ip, 1, stop, &rtt);
            if (stop && *stop) return std::nullopt;
            if (!alive) return std::nullopt;
            return describe(addresses[i], _get_mac_from_arp_cache(ip), rtt);
        },
        [&](const HostInfo& h) {
            out.push_back(h);
            if (callback) callback(out.back());
        },
        progress);
    sort_by_address(out);
    return out;
}

// Echo requests to every usable address of `net` at once, sent by the
// program itself; the system's ping when no echo facility can be had.
std::vector<HostInfo> ping_sweep(const ip::Network& net, const HostCallback& callback, int workers,
                                 const std::atomic<bool>* stop, const ProgressCallback& progress) {
    const auto addresses = ip::host_addresses(net);
    if (!ECHO_SOCKET_AVAILABLE)
        return ping_sweep_commands(addresses, callback, workers, stop, progress);
    const auto stopped = [&] { return stop && stop->load(); };
    std::vector<HostInfo> out;
    Status failure;
    {
        OrderedDescriber describer(kDescribers);
        failure = net::icmp::sweep(
            addresses, kEchoPlan,
            // A reply faster than the shown precision still took time.
            [&](size_t i, double rtt) {
                describer.submit({addresses[i], {}, std::max(0.1, round1(rtt))});
            },
            [&] { describer.report(callback, out, false); }, stop, progress);
        if (!failure) describer.report(callback, out, !stopped(), stop);
    }
    if (failure) return ping_sweep_commands(addresses, callback, workers, stop, progress);
    sort_by_address(out);
    return out;
}

// The network text as a block the sweeps take, or nothing.
std::optional<ip::Network> sweepable(const std::string& network_cidr) {
    auto net = ip::parse_network(network_cidr);
    if (!net || net->prefix < ip::kMinSweepPrefix) return std::nullopt;
    return net;
}

}  // namespace

std::vector<HostInfo> scan_network_ping(const std::string& network_cidr,
                                        const HostCallback& callback, int max_workers,
                                        const std::atomic<bool>* stop,
                                        const ProgressCallback& progress) {
    const auto net = sweepable(network_cidr);
    if (!net) return {};
    return ping_sweep(*net, callback, max_workers, stop, progress);
}

std::vector<HostInfo> scan_network_arp(const std::string& network_cidr,
                                       const HostCallback& callback, const NoticeCallback& notice,
                                       const std::atomic<bool>* stop,
                                       const ProgressCallback& progress) {
    const auto net = sweepable(network_cidr);
    if (!net) return {};
    if (!PACKET_DRIVER_AVAILABLE) return ping_sweep(*net, callback, kPingWorkers, stop, progress);
    const auto stopped = [&] { return stop && stop->load(); };
    std::vector<HostInfo> out;
    Status failure;
    {
        OrderedDescriber describer(kDescribers);
        failure = arp::sweep(
            *net,
            [&](const arp::Answer& a) {
                describer.submit({a.ip, a.mac, std::nullopt, true, stop});
            },
            [&] { describer.report(callback, out, false); }, stop, progress);
        // Stopped: what is described already is reported, the rest dropped
        // (the describer's threads are joined as it goes).
        if (!failure) describer.report(callback, out, !stopped(), stop);
    }
    if (failure && !stopped()) {
        if (notice) notice(arp_fallback_text(network_cidr, *failure));
        return ping_sweep(*net, callback, kPingWorkers, stop, progress);
    }
    return out;
}

std::string arp_fallback_text(const std::string& network_cidr, const Error& failure) {
    const std::string block = core::text::trim(network_cidr);
    if (failure.kind == ErrorKind::not_found)
        return "La red " + block +
               " no está en ningún enlace Ethernet local (se llega a ella a través de un "
               "router): sus hosts no oirían las peticiones ARP; se usa el barrido por ping.";
    return "El barrido ARP de " + block + " falló (" + failure.text +
           "); se usa el barrido por ping.";
}

// ---- Full port scan ---------------------------------------------------------

std::string service_name(int port) {
    const std::string name = net::tcp_service_name(uint16_t(port));
    return name.empty() ? "unknown" : name;
}

std::vector<PortResult> scan_ports_full(const std::string& ip, std::pair<int, int> port_range,
                                        const PortCallback& callback, const std::atomic<bool>* stop,
                                        const ProgressCallback& progress) {
    const auto address = ip::parse_ipv4(ip);
    if (!address) return {};
    const int first = std::max(port_range.first, 1);
    const int last = std::min(port_range.second, 65535);
    if (first > last) return {};
    std::vector<int> ports;
    for (int p = first; p <= last; ++p) ports.push_back(p);

    // Answers come in any order; each open port is handed on only once every
    // lower port is settled.
    enum : char { PENDING, CLOSED, OPEN };
    std::vector<char> state(ports.size(), PENDING);
    size_t next = 0;
    std::vector<PortResult> out;
    // Probed a batch of FULL_PARALLEL ports at a time (one time-out each at
    // most), so that a stop is seen between batches, within half a second.
    for (size_t from = 0; from < ports.size(); from += FULL_PARALLEL) {
        if (stop && stop->load()) break;
        const size_t to = std::min(ports.size(), from + FULL_PARALLEL);
        const std::vector<int> batch(ports.begin() + long(from), ports.begin() + long(to));
        tcpprobe::probe(*address, batch, FULL_TIMEOUT, FULL_PARALLEL, [&](size_t i, bool open) {
            state[from + i] = open ? OPEN : CLOSED;
            const size_t before = next;
            for (; next < ports.size() && state[next] != PENDING; ++next) {
                if (state[next] != OPEN) continue;
                out.push_back({ports[next], service_name(ports[next])});
                if (callback) callback(out.back());
            }
            if (progress && next != before) progress(next, ports.size());
        });
    }
    return out;
}

}  // namespace core::scanner
