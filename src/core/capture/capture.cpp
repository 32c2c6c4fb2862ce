#include "core/capture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/base/ipaddr.h"
#include "core/base/platform.h"
#include "core/capture/capture_sys.h"
#include "core/capture/dump_file.h"
#include "core/capture/frame_info.h"
#include "core/net/bytes.h"
#include "core/net/mac.h"
#include "core/net/netif.h"
#include "core/net/packet_dissect.h"
#include "core/net/pcap_api.h"

namespace core::capture {

FacilityFlag PACKET_DRIVER_AVAILABLE{[] { return core::pcap::api() != nullptr; }};

PacketDriverAbsence packet_driver_absence() {
    if (PACKET_DRIVER_AVAILABLE) return PacketDriverAbsence::none;
    const PacketDriverAbsence why = pcap::absence();
    return why == PacketDriverAbsence::none ? PacketDriverAbsence::not_installed : why;
}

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
constexpr bool kOneDeviceForAll = !kOnWindows;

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

// "%H:%M:%S.mmm" of `t` and `micros` within its second, into `p`.
void stamp(PacketInfo& p, std::time_t t, int micros) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char out[16];
    std::strftime(out, sizeof out, "%H:%M:%S", &local);
    char ms[16];
    std::snprintf(ms, sizeof ms, ".%03d", (micros / 1000) % 1000);
    p.time = std::string(out) + ms;
    p.time_us = micros;
}

// Compiles `filter` for `h`; a refusal is an invalid input, in Spanish.
Result<pcap::bpf_program> compile_filter(const pcap::Api* api, pcap::pcap_t* h,
                                         const std::string& filter) {
    pcap::bpf_program program{};
    if (api->compile(h, &program, filter.c_str(), 1, uint32_t(pcap::NETMASK_UNKNOWN)) != 0)
        return Error{ErrorKind::invalid, INVALID_FILTER + filter_reason(pcap_error(api, h, -1))};
    return program;
}

// Compiles and sets `filter` on `h` (nothing for an empty one).
Status apply_filter(const pcap::Api* api, pcap::pcap_t* h, const std::string& filter) {
    if (filter.empty()) return std::nullopt;
    auto program = compile_filter(api, h, filter);
    if (!program) return program.error();
    const int rc = api->setfilter(h, &*program);
    api->freecode(&*program);
    if (rc != 0) return Error{ErrorKind::failed, pcap_error(api, h, rc)};
    return std::nullopt;
}

// An activated capture on `device` with `filter`. `datalink`, when not 0, is
// asked for before the filter (whose code depends on it); a device that
// cannot give it keeps its own.
Result<pcap::pcap_t*> open_capture(const pcap::Api* api, const std::string& device,
                                   const std::string& filter, int datalink) {
    char errbuf[pcap::ERRBUF_SIZE] = {};
    pcap::pcap_t* h = api->create(device.c_str(), errbuf);
    if (!h) return Error{ErrorKind::failed, errbuf};
    api->set_snaplen(h, kSnapLength);
    api->set_timeout(h, kReadTimeoutMs);
    const int rc = api->activate(h);
    if (rc < 0) {
        Error failed = rc == kPcapPermissionDenied
                           ? Error{ErrorKind::denied, RAW_NEEDS_ADMIN}
                           : Error{ErrorKind::failed, pcap_error(api, h, rc)};
        api->close(h);
        return failed;
    }
    if (datalink != 0) api->set_datalink(h, datalink);
    if (auto failed = apply_filter(api, h, filter)) {
        api->close(h);
        return *failed;
    }
    return h;
}

constexpr const char* kTemporaryPrefix = "quorvel-captura-";

// Temporary captures of ours whose program is gone (killed before it could
// remove them): their names begin with the process id that wrote them.
void remove_stale_captures(const std::string& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path_from_utf8(dir), ec)) {
        const std::string name = path_to_utf8(entry.path().filename());
        if (name.rfind(kTemporaryPrefix, 0) != 0) continue;
        const std::string rest = name.substr(std::strlen(kTemporaryPrefix));
        const auto dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash)
            continue;
        const uint64_t pid = std::strtoull(rest.substr(0, dash).c_str(), nullptr, 10);
        if (pid == sys::own_pid() || sys::process_alive(pid)) continue;
        std::error_code ignored;
        fs::remove(entry.path(), ignored);
    }
}

// A new file name of our own for a capture nobody asked to keep, in the
// user's private folder (stale captures there are removed first).
Result<std::string> temporary_capture_path() {
    static std::atomic<unsigned> serial{0};
    auto dir = sys::private_temp_dir();
    if (!dir) return dir.error();
    remove_stale_captures(*dir);
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    return path_to_utf8(path_from_utf8(*dir) /
                        (kTemporaryPrefix + std::to_string(sys::own_pid()) + "-" +
                         std::to_string(serial++) + "-" + std::to_string(stamp) + ".pcap"));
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
    uint32_t file_interface = 0;  // its interface in the capture file
};

// A frame kept to become a row once its batch is counted.
struct HeldFrame {
    std::vector<uint8_t> bytes;
    uint32_t wire_length = 0;
    std::time_t seconds = 0;
    int micros = 0;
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
// the file reader: writes each frame to the capture file, counts it, and
// keeps the newest frames of the batch, which become rows after the batch.
struct CaptureLoop {
    const pcap::Api* api = nullptr;
    PacketCapture* engine = nullptr;  // null for a file: it reads to its end
    Callback callback;
    DumpFile* file = nullptr;
    bool name_by_index = false;      // rows named by the cooked header's interface index
    const Source* source = nullptr;  // the handle being read
    std::vector<PendingFrame>* pending = nullptr;  // set: frames wait to be put in order
    const pcap::bpf_program* filter = nullptr;     // a file's frames pass it or are skipped
    LocalCounts counts;
    std::vector<HeldFrame> held;
    size_t next = 0, held_count = 0;
    uint64_t bytes_read = 0;
    long long frames_seen = 0;  // before the filter
    std::string failure;
    std::unordered_map<uint32_t, std::string> names;
    std::unordered_map<uint32_t, uint32_t> file_interfaces;  // by the cooked header's index

    CaptureLoop(const pcap::Api* api_, PacketCapture* engine_, Callback callback_)
        : api(api_),
          engine(engine_),
          callback(std::move(callback_)),
          held(callback ? kMaxRowsPerBatch : 0) {}

    bool live() const { return !engine || engine->running_.load(); }

    // The file's interface for a frame: the handle's own, or for a capture
    // of every interface through one device, one per interface it names.
    uint32_t file_interface(const FrameClass& c, const Source* from) {
        if (!name_by_index || file->format() != FileFormat::pcapng) return from->file_interface;
        auto it = file_interfaces.find(c.interface_index);
        if (it == file_interfaces.end()) {
            const std::string& name = c.interface_index ? name_of(c.interface_index) : "";
            it = file_interfaces
                     .emplace(c.interface_index,
                              file->add_interface(name.empty() ? "any" : name, from->linktype))
                     .first;
        }
        return it->second;
    }

    void take(const pcap::pkthdr* h, const unsigned char* bytes, const Source* from) {
        const std::span<const uint8_t> frame(bytes, h->caplen);
        const FrameClass c = classify_frame(from->linktype, frame);
        if (file)
            file->write(file_interface(c, from), int64_t(h->ts.tv_sec), int32_t(h->ts.tv_usec),
                        frame, h->len);
        counts.add(c);
        if (held.empty()) return;
        HeldFrame& slot = held[next];
        slot.bytes.assign(frame.begin(), frame.end());
        slot.wire_length = h->len;
        slot.seconds = std::time_t(h->ts.tv_sec);
        slot.micros = int(h->ts.tv_usec);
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
            stamp(row.info, f.seconds, f.micros);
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
    ++loop->frames_seen;
    loop->bytes_read += 16 + h->caplen;
    if (loop->filter && !loop->api->offline_filter(loop->filter, h, bytes)) return;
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
Result<std::vector<Source>> open_every_adapter(const pcap::Api* api, const std::string& filter) {
    char errbuf[pcap::ERRBUF_SIZE] = {};
    pcap::pcap_if* all = nullptr;
    if (api->findalldevs(&all, errbuf) != 0) return Error{ErrorKind::failed, errbuf};
    std::vector<Source> out;
    Status first_failure;
    const auto interfaces = netif::list();
    for (auto* dev = all; dev; dev = dev->next) {
        const std::string device = dev->name ? dev->name : "";
        if (device.empty() || device == "any" || (dev->flags & pcap::IF_LOOPBACK) ||
            !(dev->flags & pcap::IF_UP))
            continue;
        auto h = open_capture(api, device, filter, 0);
        if (!h) {
            if (!first_failure) first_failure = h.error();
            // A refused filter is refused everywhere: say so at once.
            if (h.error().kind == ErrorKind::invalid) {
                first_failure = h.error();
                break;
            }
            continue;
        }
        // One file holds one link type: adapters of another stay out.
        const int linktype = api->datalink(*h);
        if (!out.empty() && linktype != out.front().linktype) {
            api->close(*h);
            continue;
        }
        api->setnonblock(*h, 1, errbuf);
        Source s{*h, linktype, dev->description ? dev->description : device};
        for (const auto& i : interfaces)
            if (i.device == device) s.name = i.name;
        out.push_back(std::move(s));
    }
    api->freealldevs(all);
    const bool refused = first_failure && first_failure->kind == ErrorKind::invalid;
    if (out.empty() || refused) {
        for (auto& s : out) api->close(s.handle);
        if (first_failure) return *first_failure;
        return Error{ErrorKind::not_found, "No se encontró ninguna interfaz de captura."};
    }
    return out;
}

std::string write_failure(const std::string& path, const std::string& reason) {
    return FILE_WRITE_FAILED + path + ": " + reason;
}

}  // namespace

void stamp_now(PacketInfo& p) {
    const auto now = std::chrono::system_clock::now();
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    stamp(p, std::time_t(us / 1000000), int(us % 1000000));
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
    if (own_file_) fs::remove(path_from_utf8(*own_file_), ec);
}

void PacketCapture::set_output(std::optional<std::string> path) {
    std::lock_guard lock(file_mutex_);
    output_ = std::move(path);
}

std::optional<std::string> PacketCapture::capture_file() const {
    std::lock_guard lock(file_mutex_);
    return file_;
}

uint64_t PacketCapture::saved_frames() const {
    std::lock_guard lock(file_mutex_);
    return saved_frames_;
}

std::optional<std::string> PacketCapture::file_problem() const {
    std::lock_guard lock(file_mutex_);
    return file_problem_;
}

Status PacketCapture::save_capture(const std::string& destination) const {
    const auto source = capture_file();
    if (!source) return Error{ErrorKind::not_found, "No hay ninguna captura que guardar."};
    const fs::path from = path_from_utf8(*source);
    const fs::path to = path_from_utf8(destination);
    fs::path part = to;
    part += ".parcial";
    std::error_code ec;
    if (fs::equivalent(from, to, ec)) return std::nullopt;
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(part, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
        return Error{ErrorKind::failed, "No se pudo guardar la captura en " + destination + ": " +
                                            error_code_text(ec)};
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
        if (own_file_) fs::remove(path_from_utf8(*own_file_), ec);
        own_file_.reset();
        file_.reset();
        saved_frames_ = 0;
        file_problem_.reset();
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

void PacketCapture::report_error(const std::string& text) {
    if (callback) callback(ErrorNotice{text});
}

Status PacketCapture::open_file() {
    std::optional<std::string> chosen;
    {
        std::lock_guard lock(file_mutex_);
        chosen = output_;
    }
    std::string path;
    if (chosen) {
        path = *chosen;
    } else {
        auto temporary = temporary_capture_path();
        if (!temporary) return temporary.error();
        path = *temporary;
    }
    auto file = DumpFile::create(path, chosen ? format_for(path) : FileFormat::pcap, !chosen);
    if (!file) return Error{file.error().kind, write_failure(path, file.error().text)};
    dump_ = std::move(*file);
    std::lock_guard lock(file_mutex_);
    file_ = path;
    if (!chosen) own_file_ = path;
    return std::nullopt;
}

void PacketCapture::flush_file() {
    if (!dump_) return;
    const Status failed = dump_->flush();
    std::lock_guard lock(file_mutex_);
    saved_frames_ = dump_->saved_frames();
    // The capture goes on on screen; the file keeps what it holds.
    if (failed && !file_problem_)
        file_problem_ = FILE_STOPPED + failed->text + " (" + std::to_string(saved_frames_) +
                        " paquetes guardados)";
}

void PacketCapture::close_file() {
    if (!dump_) return;
    flush_file();
    (void)dump_->close();
    dump_.reset();
}

void PacketCapture::_run_driver() {
    const pcap::Api* api = pcap::api();
    std::string error;
    const bool every = !iface || iface->empty();
    std::vector<Source> sources;
    if (every && !kOneDeviceForAll) {
        auto opened = open_every_adapter(api, bpf_filter);
        if (opened)
            sources = std::move(*opened);
        else
            error = opened.error().text;
    } else {
        // The "any" device gives the newer cooked header where it can: it
        // names the interface of each frame.
        const std::string device = every ? "any" : sys::pcap_device(*iface);
        auto h = open_capture(api, device, bpf_filter, every ? pcap::DLT_LINUX_SLL2 : 0);
        if (h)
            sources.push_back({*h, api->datalink(*h), {}});
        else
            error = h.error().text;
    }
    if (sources.empty()) {
        report_error(error);
        return;
    }

    CaptureLoop loop(api, this, callback);
    loop.name_by_index = every && kOneDeviceForAll;
    if (auto failed = open_file()) {
        error = failed->text;
    } else {
        loop.file = dump_.get();
        // Each adapter is an interface of the file; through the one device
        // for all, each interface a frame names becomes one when first seen.
        if (dump_->format() == FileFormat::pcap || !loop.name_by_index)
            for (auto& s : sources)
                s.file_interface =
                    dump_->add_interface(s.name.empty() ? iface.value_or("") : s.name, s.linktype);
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
        if (waiting) flush_file();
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
    close_file();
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
    // The file holds the datagrams as they came, with the raw-IP link type.
    if (auto failed = open_file()) {
        report_error(failed->text);
        return;
    }
    const uint32_t file_iface = dump_->add_interface(iface.value_or(""), pcap::DLT_RAW);
    std::vector<uint8_t> buffer(65535);
    Status failed;
    auto flushed = std::chrono::steady_clock::now();
    bool unflushed = false;
    while (running_) {
        const auto n = sys::receive_datagram(*s, buffer);
        if (!n) {
            failed = n.error();
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (unflushed && now - flushed >= kRowInterval) {
            flush_file();
            flushed = now;
            unflushed = false;
        }
        // A datagram that arrived after stop() belongs to no capture.
        if (*n == 0 || !running_) continue;
        const auto stamp = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        dump_->write(file_iface, stamp / 1000000, int32_t(stamp % 1000000), {buffer.data(), *n},
                     uint32_t(*n));
        unflushed = true;
        _parse_raw_ip({buffer.data(), *n});
    }
    s->reset();
    close_file();
    if (failed) report_error(failed->kind == ErrorKind::denied ? RAW_NEEDS_ADMIN : failed->text);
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
    stamp_now(p);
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

std::optional<std::string> capture_files_missing() {
    if (PACKET_DRIVER_AVAILABLE && pcap::api()) return std::nullopt;
    return kOnWindows ? "Abrir un archivo de captura requiere Npcap: instálelo y vuelva a "
                        "intentarlo."
                      : "Abrir un archivo de captura requiere libpcap: instale el paquete libpcap "
                        "y vuelva a intentarlo.";
}

OfflineResult read_capture_file(const std::string& path, const std::string& bpf_filter,
                                const Callback& callback, const std::atomic<bool>* cancel,
                                std::function<void(uint64_t, uint64_t)> progress) {
    OfflineResult result;
    if (auto missing = capture_files_missing()) {
        result.error = *missing;
        return result;
    }
    const pcap::Api* api = pcap::api();
    std::error_code ec;
    const auto size = fs::file_size(path_from_utf8(path), ec);
    if (ec) {
        result.error = FILE_OPEN_FAILED + path + ": " + error_code_text(ec);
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
    // Every frame of the file is counted; those the filter refuses are only
    // counted as read, so the user hears how many of the file's frames it kept.
    std::optional<pcap::bpf_program> program;
    if (!bpf_filter.empty()) {
        auto compiled = compile_filter(api, h, bpf_filter);
        if (!compiled) {
            api->close(h);
            result.error = compiled.error().text;
            return result;
        }
        program = *compiled;
    }
    // Rows are built only for a receiver; the file's rows keep their frames'
    // own times and, for a capture of every interface, the interface names.
    Callback sink = callback ? callback : Callback{};
    CaptureLoop loop(api, nullptr, sink);
    const Source source{h, api->datalink(h), {}};
    loop.source = &source;
    loop.name_by_index = source.linktype == pcap::DLT_LINUX_SLL2;
    if (program) loop.filter = &*program;
    std::mutex stats_mutex;
    std::string error;
    while (!(cancel && *cancel)) {
        const int n =
            api->dispatch(h, kOfflineBatch, on_frame, reinterpret_cast<unsigned char*>(&loop));
        if (!loop.failure.empty()) {
            error = loop.failure;
        } else if (n < 0) {
            error = FILE_DAMAGED + path + " (" + file_reason(pcap_error(api, h, n)) + ")";
        }
        loop.end_batch(&result.stats, &stats_mutex);
        result.frames_in_file = loop.frames_seen;
        if (progress) progress(std::min<uint64_t>(loop.bytes_read, size), size);
        if (n <= 0 || !error.empty()) break;
    }
    if (program) api->freecode(&*program);
    api->close(h);
    if (!error.empty())
        result.error = error;
    else if (progress && !(cancel && *cancel))
        progress(size, size);
    return result;
}

}  // namespace core::capture
