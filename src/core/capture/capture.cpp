#include "core/capture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <vector>

#include "core/base/ipaddr.h"
#include "core/capture/capture_sys.h"
#include "core/capture/frame_info.h"
#include "core/net/bytes.h"
#include "core/net/mac.h"
#include "core/net/netif.h"
#include "core/net/packet_dissect.h"
#include "core/net/pcap_api.h"

namespace core::capture {

bool PACKET_DRIVER_AVAILABLE = core::pcap::api() != nullptr;

namespace {

namespace d = core::dissect;
namespace fs = std::filesystem;

constexpr int kReadTimeoutMs = 100;        // the longest a frame waits in the facility's buffer
constexpr int kRawTimeoutMs = 250;         // the raw path's, well under the second it must keep
constexpr size_t kRawBytes = 32;           // the byte excerpt of a record
constexpr int kPcapPermissionDenied = -8;  // the facility's PCAP_ERROR_PERM_DENIED
constexpr int kSnapLength = 65535;
constexpr int kOfflineBatch = 4096;  // packets per read of a file: the cancel is checked between
constexpr int kMergeIdleMs = 5;      // the wait of a capture of several adapters with nothing new
// Under a steady stream, rows are built at most this often (the wake-up of a
// quiet link), from the newest frames since the last time; a read of fewer
// frames than kFewFrames is not a stream, and its rows go out at once.
constexpr auto kRowInterval = std::chrono::milliseconds(kReadTimeoutMs);
constexpr int kFewFrames = 64;
// Linux gives every interface at once through one pseudo-device; Windows
// has none, so each adapter gets a handle of its own.
#ifdef _WIN32
constexpr bool kOneDeviceForAll = false;
#else
constexpr bool kOneDeviceForAll = true;
#endif

// The facility's text for a failed call, or its status name when it left none.
std::string pcap_error(const pcap::Api* api, pcap::pcap_t* handle, int status) {
    std::string text = handle ? api->geterr(handle) : "";
    if (text.empty() && api->statustostr) text = api->statustostr(status);
    return text;
}

// The facility's reason for refusing a filter, without its own English lead-in.
std::string filter_reason(std::string text) {
    static const std::string lead_in = "can't parse filter expression: ";
    if (text.rfind(lead_in, 0) == 0) text.erase(0, lead_in.size());
    return text.empty() ? "expresión no reconocida" : text;
}

// The first usable IPv4 address of `iface` (of any interface when none is
// named) that is up: what a receive-all socket binds to.
std::string receive_all_address(const std::optional<std::string>& iface) {
    for (const auto& i : netif::list()) {
        if (!i.has_link_state || !i.up) continue;
        if (iface && !iface->empty() && i.name != *iface) continue;
        for (const auto& a : i.addresses)
            if (a.ipv4 && a.address.rfind("127.", 0) != 0) return a.address;
    }
    return {};
}

std::string hms_of(std::time_t t) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char out[16];
    std::strftime(out, sizeof out, "%H:%M:%S", &local);
    return out;
}

// Compiles and sets `filter` on `h`; the Spanish notice when it is refused.
bool apply_filter(const pcap::Api* api, pcap::pcap_t* h, const std::string& filter,
                  std::string& error) {
    if (filter.empty()) return true;
    pcap::bpf_program program{};
    if (api->compile(h, &program, filter.c_str(), 1, uint32_t(pcap::NETMASK_UNKNOWN)) != 0) {
        error = INVALID_FILTER + filter_reason(pcap_error(api, h, -1));
        return false;
    }
    const int rc = api->setfilter(h, &program);
    api->freecode(&program);
    if (rc != 0) error = pcap_error(api, h, rc);
    return rc == 0;
}

// An activated capture on `device` with `filter`, or null and the error text.
// `datalink`, when not 0, is asked for before the filter (whose code depends
// on it); a device that cannot give it keeps its own.
pcap::pcap_t* open_capture(const pcap::Api* api, const std::string& device,
                           const std::string& filter, int datalink, std::string& error) {
    char errbuf[pcap::ERRBUF_SIZE] = {};
    pcap::pcap_t* h = api->create(device.c_str(), errbuf);
    if (!h) {
        error = errbuf;
        return nullptr;
    }
    api->set_snaplen(h, kSnapLength);
    api->set_timeout(h, kReadTimeoutMs);
    int rc = api->activate(h);
    if (rc < 0) {
        error = rc == kPcapPermissionDenied ? RAW_NEEDS_ADMIN : pcap_error(api, h, rc);
        api->close(h);
        return nullptr;
    }
    if (datalink != 0) api->set_datalink(h, datalink);
    if (!apply_filter(api, h, filter, error)) {
        api->close(h);
        return nullptr;
    }
    return h;
}

// A file name of our own for a capture nobody asked to keep.
std::string temporary_capture_path() {
    static std::atomic<unsigned> serial{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = ".";
    return (dir /
            ("quorvel-captura-" + std::to_string(stamp) + "-" + std::to_string(serial++) + ".pcap"))
        .string();
}

struct KeyCount {
    const char* key;
    long long n;
};

// Counters of one batch, kept without allocation once warm and merged into
// the capture's under its lock once per batch.
class LocalCounts {
  public:
    LocalCounts() { keys_.reserve(32); }
    void add(const FrameClass& c) {
        ++total_;
        if (c.icmp_error) ++icmp_errors_;
        if (c.truncated) ++parse_errors_;
        for (auto& k : keys_)
            if (k.key == c.key || std::strcmp(k.key, c.key) == 0) {
                ++k.n;
                return;
            }
        keys_.push_back({c.key, 1});
    }
    bool empty() const { return total_ == 0; }
    void merge_into(Stats& stats) const {
        for (const auto& k : keys_)
            if (k.n) stats[k.key] += k.n;
        if (total_) stats["total"] += total_;
        if (icmp_errors_) stats["icmp_errors"] += icmp_errors_;
        if (parse_errors_) stats["parse_errors"] += parse_errors_;
    }
    void clear() {
        for (auto& k : keys_) k.n = 0;
        total_ = icmp_errors_ = parse_errors_ = 0;
    }

  private:
    std::vector<KeyCount> keys_;
    long long total_ = 0, icmp_errors_ = 0, parse_errors_ = 0;
};

// One open handle of a capture and the name its rows carry (every adapter
// captured at once on Windows).
struct Source {
    pcap::pcap_t* handle = nullptr;
    int linktype = 0;
    std::string name;
};

// A frame kept to become a row once its batch is counted.
struct HeldFrame {
    std::vector<uint8_t> bytes;
    uint32_t wire_length = 0;
    std::time_t seconds = 0;
    int linktype = 0;
    const Source* source = nullptr;
};

// A frame of a capture of several adapters, waiting to be put in time order.
struct PendingFrame {
    pcap::pkthdr header{};
    std::vector<uint8_t> bytes;
    const Source* source = nullptr;
};

}  // namespace

// One read loop over the facility's frames, shared by the live capture and
// the file reader: writes each frame to the dump file, counts it, and keeps
// the newest frames of the batch, which become rows after the batch.
struct CaptureLoop {
    const pcap::Api* api = nullptr;
    PacketCapture* engine = nullptr;  // null for a file: it reads to its end
    Callback callback;
    pcap::pcap_dumper_t* dumper = nullptr;
    bool name_by_index = false;      // rows named by the cooked header's interface index
    const Source* source = nullptr;  // the handle being read
    std::vector<PendingFrame>* pending = nullptr;  // set: frames wait to be put in order
    LocalCounts counts;
    std::vector<HeldFrame> held;
    size_t next = 0, held_count = 0;
    uint64_t bytes_read = 0;
    std::string failure;
    std::unordered_map<uint32_t, std::string> names;

    CaptureLoop(const pcap::Api* api_, PacketCapture* engine_, Callback callback_)
        : api(api_),
          engine(engine_),
          callback(std::move(callback_)),
          held(callback ? kMaxRowsPerBatch : 0) {}

    bool live() const { return !engine || engine->running_.load(); }

    void take(const pcap::pkthdr* h, const unsigned char* bytes, const Source* from) {
        if (dumper) api->dump(reinterpret_cast<unsigned char*>(dumper), h, bytes);
        const std::span<const uint8_t> frame(bytes, h->caplen);
        counts.add(classify_frame(from->linktype, frame));
        bytes_read += 16 + h->caplen;
        if (held.empty()) return;
        HeldFrame& slot = held[next];
        slot.bytes.assign(frame.begin(), frame.end());
        slot.wire_length = h->len;
        slot.seconds = std::time_t(h->ts.tv_sec);
        slot.linktype = from->linktype;
        slot.source = from;
        next = (next + 1) % held.size();
        held_count = std::min(held_count + 1, held.size());
    }

    const std::string& name_of(uint32_t index) {
        auto it = names.find(index);
        if (it == names.end()) it = names.emplace(index, sys::interface_name(index)).first;
        return it->second;
    }

    // Counts merged, then the rows built and handed over, oldest first.
    void end_batch(Stats* stats, std::mutex* stats_mutex) {
        if (!counts.empty()) {
            std::lock_guard lock(*stats_mutex);
            counts.merge_into(*stats);
        }
        counts.clear();
        const size_t first = (next + held.size() - held_count) % std::max<size_t>(held.size(), 1);
        for (size_t i = 0; i < held_count && live(); ++i) {
            const HeldFrame& f = held[(first + i) % held.size()];
            FrameDescription row = describe_frame(f.linktype, f.bytes, f.wire_length);
            row.info.time = hms_of(f.seconds);
            if (!f.source->name.empty())
                row.info.iface = f.source->name;
            else if (name_by_index && row.interface_index)
                row.info.iface = name_of(row.interface_index);
            callback(row.info);
        }
        held_count = 0;
    }
};

namespace {

void on_frame(unsigned char* user, const pcap::pkthdr* h, const unsigned char* bytes) {
    auto* loop = reinterpret_cast<CaptureLoop*>(user);
    if (!loop->failure.empty() || !loop->live()) return;
    if (loop->pending) {
        loop->pending->push_back({*h, {bytes, bytes + h->caplen}, loop->source});
        return;
    }
    try {
        loop->take(h, bytes, loop->source);
    } catch (const std::exception& e) {
        loop->failure = e.what();
    }
    if (!loop->failure.empty()) loop->api->breakloop(loop->source->handle);
}

// Every adapter that is up, each opened with `filter`: the capture of every
// interface where the system has no single device for them all. Adapters
// that cannot be opened are left out; none at all gives the first reason.
std::vector<Source> open_every_adapter(const pcap::Api* api, const std::string& filter,
                                       std::string& error) {
    std::vector<Source> out;
    char errbuf[pcap::ERRBUF_SIZE] = {};
    pcap::pcap_if* all = nullptr;
    if (api->findalldevs(&all, errbuf) != 0) {
        error = errbuf;
        return out;
    }
    const auto interfaces = netif::list();
    for (auto* dev = all; dev; dev = dev->next) {
        const std::string device = dev->name ? dev->name : "";
        if (device.empty() || device == "any" || (dev->flags & pcap::IF_LOOPBACK) ||
            !(dev->flags & pcap::IF_UP))
            continue;
        std::string why;
        pcap::pcap_t* h = open_capture(api, device, filter, 0, why);
        if (!h) {
            // A refused filter is refused everywhere: say so at once.
            if (error.empty() || why.rfind(INVALID_FILTER, 0) == 0) error = why;
            if (why.rfind(INVALID_FILTER, 0) == 0) break;
            continue;
        }
        // One file holds one link type: adapters of another stay out.
        const int linktype = api->datalink(h);
        if (!out.empty() && linktype != out.front().linktype) {
            api->close(h);
            continue;
        }
        api->setnonblock(h, 1, errbuf);
        Source s{h, linktype, dev->description ? dev->description : device};
        for (const auto& i : interfaces)
            if (i.device == device) s.name = i.name;
        out.push_back(std::move(s));
    }
    api->freealldevs(all);
    if (!out.empty() && error.rfind(INVALID_FILTER, 0) != 0) error.clear();
    if (out.empty() && error.empty()) error = "No se encontró ninguna interfaz de captura.";
    if (!error.empty()) {
        for (auto& s : out) api->close(s.handle);
        out.clear();
    }
    return out;
}

std::string write_failure(const std::string& path, const std::string& reason) {
    return FILE_WRITE_FAILED + path + ": " + reason;
}

}  // namespace

std::string now_hms() {
    return hms_of(std::time(nullptr));
}

std::string icmp_name_driver(int type) {
    switch (type) {
        case 0:
            return "Echo Reply";
        case 3:
            return "Unreachable";
        case 4:
            return "Source Quench";
        case 8:
            return "Echo Request";
        case 11:
            return "TTL Exceeded";
        default:
            return "type=" + std::to_string(type);
    }
}

std::string icmp_name_raw(int type) {
    return type == 4 ? "type=4" : icmp_name_driver(type);
}

PacketCapture::PacketCapture(std::optional<std::string> iface_, std::string bpf_filter_,
                             Callback callback_)
    : iface(std::move(iface_)),
      bpf_filter(std::move(bpf_filter_)),
      callback(std::move(callback_)) {}

PacketCapture::~PacketCapture() {
    stop();
    if (_thread.joinable()) _thread.join();
    std::lock_guard lock(file_mutex_);
    std::error_code ec;
    if (own_file_) fs::remove(*own_file_, ec);
}

void PacketCapture::set_output(std::optional<std::string> path) {
    std::lock_guard lock(file_mutex_);
    output_ = std::move(path);
}

std::optional<std::string> PacketCapture::capture_file() const {
    std::lock_guard lock(file_mutex_);
    return file_;
}

Status PacketCapture::save_capture(const std::string& destination) const {
    const auto source = capture_file();
    if (!source) return Error{ErrorKind::not_found, "No hay ninguna captura que guardar."};
    const fs::path to(destination);
    const fs::path part = to.string() + ".parcial";
    std::error_code ec;
    if (fs::equivalent(*source, to, ec)) return std::nullopt;
    fs::copy_file(*source, part, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(part, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
        return Error{ErrorKind::failed,
                     "No se pudo guardar la captura en " + destination + ": " + ec.message()};
    }
    return std::nullopt;
}

void PacketCapture::start() {
    if (running_) return;
    // A capture stopped before ends within one wake-up; it must be gone before
    // the flag is set again, or it would read the new flag and carry on, and a
    // thread object still holding it cannot take the next one.
    if (_thread.joinable()) _thread.join();
    finished_ = false;
    {
        std::lock_guard lock(stats_mutex_);
        stats_.clear();
    }
    {
        std::lock_guard lock(file_mutex_);
        std::error_code ec;
        if (own_file_) fs::remove(*own_file_, ec);
        own_file_.reset();
        file_.reset();
    }
    running_ = true;
    _thread = std::thread([this] { _run(); });
}

void PacketCapture::stop() {
    running_ = false;
    // Wake the facility's loops now rather than at their next frame.
    std::lock_guard lock(handle_mutex_);
    for (void* h : handles_) pcap::api()->breakloop(static_cast<pcap::pcap_t*>(h));
}

void PacketCapture::wait() {
    if (_thread.joinable()) _thread.join();
}

Stats PacketCapture::get_stats() const {
    std::lock_guard lock(stats_mutex_);
    return stats_;
}

void PacketCapture::_run() {
    if (PACKET_DRIVER_AVAILABLE && pcap::api())
        _run_driver();
    else
        _run_raw();
    finished_ = true;
}

void PacketCapture::bump(const std::string& key) {
    std::lock_guard lock(stats_mutex_);
    ++stats_[key];
}

void PacketCapture::count(const PacketInfo& p, bool icmp_error) {
    std::lock_guard lock(stats_mutex_);
    ++stats_[p.proto];
    ++stats_["total"];
    if (icmp_error) ++stats_["icmp_errors"];
}

void PacketCapture::merge_counts(const Stats& local) {
    std::lock_guard lock(stats_mutex_);
    for (const auto& [key, n] : local) stats_[key] += n;
}

void PacketCapture::report_error(const std::string& text) {
    if (callback) callback(ErrorNotice{text});
}

PacketInfo PacketCapture::_parse_packet(int linktype, std::span<const uint8_t> frame,
                                        uint32_t wire_length) {
    return describe_frame(linktype, frame, wire_length).info;
}

void PacketCapture::handle_frame(int linktype, std::span<const uint8_t> frame,
                                 uint32_t wire_length) {
    if (!running_) return;
    const FrameClass c = classify_frame(linktype, frame);
    {
        std::lock_guard lock(stats_mutex_);
        ++stats_[c.key];
        ++stats_["total"];
        if (c.icmp_error) ++stats_["icmp_errors"];
        if (c.truncated) ++stats_["parse_errors"];
    }
    if (callback) callback(describe_frame(linktype, frame, wire_length).info);
}

void PacketCapture::_run_driver() {
    const pcap::Api* api = pcap::api();
    std::string error;
    const bool every = !iface || iface->empty();
    std::vector<Source> sources;
    if (every && !kOneDeviceForAll) {
        sources = open_every_adapter(api, bpf_filter, error);
    } else {
        // The "any" device gives the newer cooked header where it can: it
        // names the interface of each frame.
        const std::string device = every ? "any" : sys::pcap_device(*iface);
        if (auto* h =
                open_capture(api, device, bpf_filter, every ? pcap::DLT_LINUX_SLL2 : 0, error))
            sources.push_back({h, api->datalink(h), {}});
    }
    if (sources.empty()) {
        report_error(error);
        return;
    }

    CaptureLoop loop(api, this, callback);
    loop.name_by_index = every && kOneDeviceForAll;
    std::string path;
    {
        std::lock_guard lock(file_mutex_);
        path = output_.value_or(temporary_capture_path());
        if (!output_) own_file_ = path;
    }
    loop.dumper = api->dump_open(sources.front().handle, path.c_str());
    if (!loop.dumper) {
        error = write_failure(path, pcap_error(api, sources.front().handle, -1));
    } else {
        std::lock_guard lock(file_mutex_);
        file_ = path;
    }
    {
        std::lock_guard lock(handle_mutex_);
        for (const auto& s : sources) handles_.push_back(s.handle);
    }
    std::vector<PendingFrame> pending;
    if (sources.size() > 1) loop.pending = &pending;
    auto batch_started = std::chrono::steady_clock::now();
    bool waiting = false;  // frames taken since the rows were last built
    const auto end_batch = [&](std::chrono::steady_clock::time_point now) {
        if (loop.dumper && waiting && api->dump_flush(loop.dumper) != 0)
            error = write_failure(path, "el disco está lleno o no admite escritura.");
        waiting = false;
        loop.end_batch(&stats_, &stats_mutex_);
        batch_started = now;
    };
    // The facility may sleep until the next frame (libpcap's TPACKET_V3 ring
    // does): frames waiting to become rows wait for more only until they are due.
    const int wait_fd = sources.size() == 1 && api->get_selectable_fd
                            ? api->get_selectable_fd(sources.front().handle)
                            : -1;
    while (error.empty() && running_) {
        if (waiting && wait_fd >= 0) {
            const auto now = std::chrono::steady_clock::now();
            const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(
                batch_started + kRowInterval - now);
            if (!sys::readable_within(wait_fd, int(std::max<long long>(due.count(), 0)))) {
                end_batch(std::chrono::steady_clock::now());
                continue;
            }
        }
        bool any_frame = false;
        int frames = 0;
        for (const auto& s : sources) {
            loop.source = &s;
            const int n =
                api->dispatch(s.handle, -1, on_frame, reinterpret_cast<unsigned char*>(&loop));
            if (!loop.failure.empty()) {
                error = loop.failure;
                break;
            }
            if (n == pcap::ERROR_BREAK) continue;  // stop() woke us: the loop test decides
            if (n < 0) {
                error = pcap_error(api, s.handle, n);
                break;
            }
            any_frame = any_frame || n > 0;
            frames += std::max(n, 0);
        }
        if (!pending.empty()) {
            // Each adapter gives its frames in order; together they are put in
            // the order they were taken.
            std::stable_sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
                return std::pair(a.header.ts.tv_sec, a.header.ts.tv_usec) <
                       std::pair(b.header.ts.tv_sec, b.header.ts.tv_usec);
            });
            for (const auto& f : pending) loop.take(&f.header, f.bytes.data(), f.source);
            pending.clear();
        }
        waiting = waiting || any_frame;
        const auto now = std::chrono::steady_clock::now();
        if (frames < kFewFrames || now - batch_started >= kRowInterval) end_batch(now);
        if (sources.size() > 1 && !any_frame)
            std::this_thread::sleep_for(std::chrono::milliseconds(kMergeIdleMs));
    }
    loop.end_batch(&stats_, &stats_mutex_);  // the last frames' counts (no rows once stopped)
    {
        std::lock_guard lock(handle_mutex_);
        handles_.clear();
    }
    if (loop.dumper) {
        if (error.empty() && api->dump_flush(loop.dumper) != 0)
            error = write_failure(path, "el disco está lleno o no admite escritura.");
        api->dump_close(loop.dumper);
    }
    for (const auto& s : sources) api->close(s.handle);
    if (!error.empty()) report_error(error);
}

void PacketCapture::_run_raw() {
    // Windows takes receive-all mode only on a socket bound to one address:
    // the chosen interface's, else the first usable one (a packet socket on
    // Linux sees every interface and ignores it).
    const std::string bind_ip = receive_all_address(iface);
    auto s = sys::open_receive_all(bind_ip, kRawTimeoutMs);
    if (!s) {
        report_error(s.error().kind == ErrorKind::denied ? RAW_NEEDS_ADMIN : s.error().text);
        return;
    }
    // The file holds the datagrams as they came, with the raw-IP link type;
    // without the facility only a file the user asked for is missed.
    const pcap::Api* api = pcap::api();
    std::string path;
    {
        std::lock_guard lock(file_mutex_);
        path = output_.value_or(temporary_capture_path());
        if (!output_) own_file_ = path;
    }
    pcap::pcap_t* dead = api ? api->open_dead(pcap::DLT_RAW, kSnapLength) : nullptr;
    pcap::pcap_dumper_t* dumper = dead ? api->dump_open(dead, path.c_str()) : nullptr;
    if (dumper) {
        std::lock_guard lock(file_mutex_);
        file_ = path;
    } else if (output_) {
        report_error(write_failure(
            path, dead ? pcap_error(api, dead, -1) : "falta la biblioteca de captura (libpcap)."));
        if (dead) api->close(dead);
        return;
    }
    std::vector<uint8_t> buffer(65535);
    Status failed;
    std::string write_error;
    while (running_) {
        const auto n = sys::receive_datagram(*s, buffer);
        if (!n) {
            failed = n.error();
            break;
        }
        // A datagram that arrived after stop() belongs to no capture.
        if (*n == 0 || !running_) continue;
        if (dumper) {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
            pcap::pkthdr h{};
            h.ts.tv_sec = decltype(h.ts.tv_sec)(us / 1000000);
            h.ts.tv_usec = decltype(h.ts.tv_usec)(us % 1000000);
            h.caplen = h.len = uint32_t(*n);
            api->dump(reinterpret_cast<unsigned char*>(dumper), &h, buffer.data());
        }
        _parse_raw_ip({buffer.data(), *n});
    }
    s->reset();
    if (dumper) {
        if (api->dump_flush(dumper) != 0)
            write_error = write_failure(path, "el disco está lleno o no admite escritura.");
        api->dump_close(dumper);
    }
    if (dead) api->close(dead);
    if (failed)
        report_error(failed->kind == ErrorKind::denied ? RAW_NEEDS_ADMIN : failed->text);
    else if (!write_error.empty())
        report_error(write_error);
}

void PacketCapture::_parse_raw_ip(std::span<const uint8_t> data, const std::string&) {
    net::ByteReader in(data);
    const auto version_ihl = in.u8();
    const bool tos = in.skip(1);
    const auto total_length = in.u16();
    const bool id_fragment_ttl = in.skip(5);
    const auto protocol = in.u8();
    const bool checksum = in.skip(2);
    const auto source = in.u32();
    const auto destination = in.u32();
    // Under 20 bytes there is nothing to report, not even an error.
    if (!version_ihl || !tos || !total_length || !id_fragment_ttl || !protocol || !checksum ||
        !source || !destination)
        return;
    const size_t ihl = size_t(*version_ihl & 0x0F) * 4;
    // A header shorter than its own fixed part is no IPv4 header.
    if (ihl < 20) {
        bump("parse_errors");
        return;
    }
    PacketInfo p;
    p.proto = *protocol == 6    ? "TCP"
              : *protocol == 17 ? "UDP"
              : *protocol == 1  ? "ICMP"
                                : std::to_string(*protocol);
    net::ByteReader transport(data);
    const bool has_transport = transport.seek(ihl);
    if (has_transport && (*protocol == 6 || *protocol == 17)) {
        const auto source_port = transport.u16();
        const auto destination_port = transport.u16();
        if (source_port && destination_port) {
            p.src_port = *source_port;
            p.dst_port = *destination_port;
        }
    }
    if (has_transport && *protocol == 1) {
        const auto type = transport.u8();
        const auto code = transport.u8();
        if (type && code) {
            p.info = icmp_name_raw(*type);
            if (*type == 3 || *type == 11) bump("icmp_errors");
        }
    }
    p.time = now_hms();
    p.src_ip = ip::ipv4_text(*source);
    p.dst_ip = ip::ipv4_text(*destination);
    p.length = *total_length;
    p.raw = d::hex_text(data, kRawBytes);
    count(p, false);
    // A receiver that fails costs this datagram only: it counts as one that
    // could not be reported, and the capture goes on.
    try {
        if (callback) callback(p);
    } catch (...) {
        bump("parse_errors");
    }
}

namespace {

// The facility's reason for a file it could not read, in the user's words
// where the reason is a known one.
std::string file_reason(const std::string& text) {
    if (text.find("truncated") != std::string::npos)
        return "termina a mitad de un paquete o de su cabecera";
    return text;
}

}  // namespace

OfflineResult read_capture_file(const std::string& path, const std::string& bpf_filter,
                                const Callback& callback, const std::atomic<bool>* cancel,
                                std::function<void(uint64_t, uint64_t)> progress) {
    OfflineResult result;
    const pcap::Api* api = pcap::api();
    if (!api) {
#ifdef _WIN32
        result.error = "Falta Npcap: instálelo para abrir archivos de captura.";
#else
        result.error = "Falta libpcap: instale el paquete libpcap para abrir archivos de captura.";
#endif
        return result;
    }
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) {
        result.error = FILE_OPEN_FAILED + path + ": " + ec.message();
        return result;
    }
    char errbuf[pcap::ERRBUF_SIZE] = {};
    pcap::pcap_t* h = api->open_offline(path.c_str(), errbuf);
    if (!h) {
        const std::string why = errbuf;
        if (why.find("unknown file format") != std::string::npos)
            result.error = FILE_NOT_CAPTURE + path;
        else if (size == 0 || why.find("truncated") != std::string::npos)
            result.error = FILE_DAMAGED + path + " (" + file_reason(why) + ")";
        else
            result.error = FILE_OPEN_FAILED + path + ": " + why;
        return result;
    }
    std::string error;
    if (!apply_filter(api, h, bpf_filter, error)) {
        api->close(h);
        result.error = error;
        return result;
    }
    // Rows are built only for a receiver; the file's rows keep their frames'
    // own times and, for a capture of every interface, the interface names.
    Callback sink = callback ? callback : Callback{};
    CaptureLoop loop(api, nullptr, sink);
    const Source source{h, api->datalink(h), {}};
    loop.source = &source;
    loop.name_by_index = source.linktype == pcap::DLT_LINUX_SLL2;
    std::mutex stats_mutex;
    while (!(cancel && *cancel)) {
        const int n =
            api->dispatch(h, kOfflineBatch, on_frame, reinterpret_cast<unsigned char*>(&loop));
        if (!loop.failure.empty()) {
            error = loop.failure;
        } else if (n < 0) {
            error = FILE_DAMAGED + path + " (" + file_reason(pcap_error(api, h, n)) + ")";
        }
        loop.end_batch(&result.stats, &stats_mutex);
        if (progress) progress(std::min<uint64_t>(loop.bytes_read, size), size);
        if (n <= 0 || !error.empty()) break;
    }
    api->close(h);
    if (!error.empty())
        result.error = error;
    else if (progress && !(cancel && *cancel))
        progress(size, size);
    return result;
}

}  // namespace core::capture
