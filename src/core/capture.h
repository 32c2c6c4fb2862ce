#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/base/facility_flag.h"
#include "core/base/platform.h"
#include "core/net/mac.h"
#include "core/net/packet_driver.h"

// Packet capture and promiscuous-mode detection.
namespace core::capture {

// Fixed when first read: the packet facility could be loaded with everything
// the driver capture and the layer-2 probe need. Tests change it to walk the
// raw-socket paths.
extern FacilityFlag PACKET_DRIVER_AVAILABLE;

// Why the packet facility is missing while PACKET_DRIVER_AVAILABLE is false:
// not installed, or (Windows) installed with its driver service stopped.
using PacketDriverAbsence = core::pcap::Absence;
PacketDriverAbsence packet_driver_absence();

// One captured packet.
struct PacketInfo {
    std::string time;  // "%H:%M:%S.mmm", local, to the millisecond
    std::string src_mac;
    std::string dst_mac;
    std::string src_ip;
    std::string dst_ip;
    std::string proto;  // "TCP", "UDP", "ICMP", "IP", "?" or a protocol number
    int src_port = 0;
    int dst_port = 0;
    int length = 0;
    std::string info;
    std::string raw;  // first 32 bytes, lower-case hex
    // The interface the frame came in on: filled when every interface is
    // captured at once (and the link header names it), empty otherwise.
    std::string iface;
    // The microseconds within the second of `time`, for the detail.
    int time_us = 0;

    bool operator==(const PacketInfo&) const = default;
};

// The last record of a capture that failed.
struct ErrorNotice {
    std::string error;
    bool operator==(const ErrorNotice&) const = default;
};

using CaptureRecord = std::variant<PacketInfo, ErrorNotice>;
class DumpFile;
using Callback = std::function<void(const CaptureRecord&)>;
using Stats = std::map<std::string, long long>;

// Raw-path message when the system refuses the socket for lack of rights.
inline constexpr const char* RAW_NEEDS_ADMIN =
    kOnWindows ? "Requiere Administrador para captura raw." : "Requiere root para captura raw.";
// Lead-in of the notice for a filter the facility cannot compile; its reason follows.
inline constexpr const char* INVALID_FILTER = "Filtro no válido: ";

// Lead-ins of the notices about capture files; the file and the reason follow.
inline constexpr const char* FILE_WRITE_FAILED = "No se pudo escribir el archivo de captura ";
inline constexpr const char* FILE_DAMAGED = "El archivo de captura está dañado o cortado: ";
inline constexpr const char* FILE_NOT_CAPTURE = "No es un archivo pcap ni pcapng: ";
inline constexpr const char* FILE_OPEN_FAILED = "No se pudo abrir el archivo de captura ";
// Lead-in of the word that the capture file stopped taking frames while the
// capture goes on; the reason and the frames it holds follow.
inline constexpr const char* FILE_STOPPED = "El archivo de captura dejó de crecer: ";

// The most rows one read hands over: the newest ones. Counters count every
// packet; only the rows a table could show are built.
inline constexpr size_t kMaxRowsPerBatch = 2001;

// Captures in a background thread of its own: one interface, or every
// interface that is up when none is named (Linux: the facility's "any"
// device, whose frames carry a cooked link header naming the interface;
// Windows: one handle per adapter that is up, merged in time order, each row
// carrying the adapter's connection name). Start it, stop it, read its
// counters; a start after a stop begins a new capture with its counters from
// zero (a capture that ended in an error notice stays ended until it is
// stopped).
//
// Every frame also goes to a capture file: the one given to set_output (pcapng
// for a name ending in ".pcapng", keeping each frame's interface; classic pcap
// otherwise), or else a temporary pcap file of the engine's own (on disk,
// never in memory; created new and readable by the user alone in a folder of
// the user's own; removed when the next capture starts or the engine is
// destroyed, and by the next program when this one was killed). The raw path
// writes its IP datagrams with the raw-IP link type. The table may drop rows;
// the file never does, until a write fails (a full disk): the file then stops
// where its last whole frame ended, the capture goes on on screen, and
// file_problem() says so.
//
// The callback is called on the capture thread once per row: after each read
// of the facility (under a steady stream at most every 100 ms), with the newest
// kMaxRowsPerBatch frames since the last rows (every frame is counted), and an
// ErrorNotice as the last record of a capture that failed.
class PacketCapture final {
  public:
    explicit PacketCapture(std::optional<std::string> iface = std::nullopt,
                           std::string bpf_filter = "", Callback callback = nullptr);
    // Stops the capture and waits for its thread (it ends within a fraction of
    // a second), so the callback is never called after the engine is gone.
    ~PacketCapture();
    PacketCapture(const PacketCapture&) = delete;
    PacketCapture& operator=(const PacketCapture&) = delete;

    // Before start: the file every frame of the next capture also goes to
    // (nullopt: a temporary file of the engine's own). A file that cannot be
    // written ends the capture with an ErrorNotice (FILE_WRITE_FAILED…).
    void set_output(std::optional<std::string> path);
    // The file holding the frames of the last capture (flushed at stop), or
    // nullopt when there was none or it could not be written.
    std::optional<std::string> capture_file() const;
    // The frames that file really holds (as of its last flush).
    uint64_t saved_frames() const;
    // Set once the file stopped taking frames: FILE_STOPPED, the reason ("disco
    // lleno" for a full disk) and "(N paquetes guardados)".
    std::optional<std::string> file_problem() const;
    // Copies capture_file() to `destination`, through a temporary file beside
    // it and a rename, so a failure never leaves half a file there. The error
    // is in Spanish.
    Status save_capture(const std::string& destination) const;

    void start();
    void stop();
    // After stop: waits for the capture thread to end (the file is then
    // flushed and closed), keeping the engine and its file.
    void wait();
    Stats get_stats() const;
    bool running() const { return running_.load(); }
    // True once the capture thread has ended (after stop or an error notice).
    bool finished() const { return finished_.load(); }

    const std::optional<std::string> iface;
    const std::string bpf_filter;
    const Callback callback;

    // Driver path, per frame: `linktype` is the facility's link type, `frame`
    // the captured bytes and `wire_length` the frame's length.
    static PacketInfo _parse_packet(int linktype, std::span<const uint8_t> frame,
                                    uint32_t wire_length);
    // Driver path step 3: parse, count and report one frame (unless stopped).
    void handle_frame(int linktype, std::span<const uint8_t> frame, uint32_t wire_length);
    // Raw path: parse, count and report one received IPv4 datagram.
    void _parse_raw_ip(std::span<const uint8_t> datagram, const std::string& sender = "");

  private:
    void _run();
    void _run_driver();
    void _run_raw();
    void count(const PacketInfo& p, bool icmp_error);
    void bump(const std::string& key);
    void report_error(const std::string& text);
    // The capture file, on the capture thread: the chosen file or a new
    // temporary one; each flush publishes what the file holds.
    Status open_file();
    void flush_file();
    void close_file();

    friend struct CaptureLoop;

    std::atomic<bool> running_{false};
    std::atomic<bool> finished_{false};
    std::thread _thread;
    mutable std::mutex stats_mutex_;
    Stats stats_;
    std::mutex handle_mutex_;
    std::vector<void*> handles_;  // the facility's open captures, for breaking their loops
    mutable std::mutex file_mutex_;
    std::optional<std::string> output_;    // chosen by the user
    std::optional<std::string> file_;      // the last capture's file
    std::optional<std::string> own_file_;  // a temporary of ours, removed when done
    uint64_t saved_frames_ = 0;
    std::optional<std::string> file_problem_;
    std::unique_ptr<DumpFile> dump_;  // the capture thread's alone
};

// What reading a capture file gave: the counters of every packet read (same
// keys as a live capture's) and, when the file could not be read to its end,
// the reason in Spanish (FILE_NOT_CAPTURE, FILE_DAMAGED, FILE_OPEN_FAILED,
// INVALID_FILTER…); everything read before stays counted and reported.
struct OfflineResult {
    Stats stats;
    std::optional<std::string> error;
    // Frames read from the file, those the filter left out included.
    long long frames_in_file = 0;
};

// Reads a pcap or pcapng file through the facility, applies `bpf_filter` as a
// live capture would, calls `callback` with the rows a live capture would
// give (the newest kMaxRowsPerBatch of each read; times from the file's
// stamps, local "%H:%M:%S") and counts every packet. `cancel`, when set, ends
// the read at the next batch; `progress` hears bytes read of the file's size.
// Without the facility the error names what is missing (capture_files_missing).
OfflineResult read_capture_file(
    const std::string& path, const std::string& bpf_filter, const Callback& callback,
    const std::atomic<bool>* cancel = nullptr,
    std::function<void(uint64_t done_bytes, uint64_t total_bytes)> progress = nullptr);

// Why capture files cannot be opened here (the packet facility is missing),
// or nullopt when they can.
std::optional<std::string> capture_files_missing();

// Helpers shared by the capture and the detector.
// Sets `time` and `time_us` of a row to this moment.
void stamp_now(PacketInfo& p);
std::string icmp_name_driver(int type);
std::string icmp_name_raw(int type);

// ----------------------------------------------------------------------------
// Promiscuous-mode detector

// Event callback: name, address, extra value. "start": the probing
// interface's own address and its name; "probe": the address a frame went to;
// "icmp": the sender and the ICMP type; "error": "0.0.0.0" and the message,
// always the detection's last event.
using EventExtra = std::variant<std::monostate, int, std::string>;
using EventCallback =
    std::function<void(const std::string& event, const std::string& ip, const EventExtra& extra)>;

inline constexpr const char* ICMP_NEEDS_ADMIN = kOnWindows
                                                    ? "Requiere Administrador para raw socket ICMP"
                                                    : "Requiere root para raw socket ICMP";
inline constexpr int PROBE_PORT = 19999;
inline constexpr int PROBE_SOURCE_PORT = 54321;
inline constexpr uint16_t PROBE_ICMP_ID = 0x5156;  // identifies our echo probes
// A unicast-looking address that belongs to no card: only a card that takes
// every frame passes it up.
inline constexpr uint8_t PROBE_MAC[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xfe};

// The addresses a detection over `network` probes: every usable address of
// the block, none for text that is not a network, and a refusal for a block
// larger than a /16.
Result<std::vector<std::string>> promisc_targets(const std::string& network);

// Sends the layer-2 probe to every address but the machine's own, from the
// interface named or else from the Ethernet interface whose network holds the
// addresses, listens for echo replies, and returns the addresses that replied
// in the order of their first reply. When no frame can be sent (no such
// interface, no rights, no way to send frames) or the listener fails, the
// detection ends at once with an "error" event; without frames nobody is
// accused, since an ordinary datagram is answered by every live host alike. `cancel`, when
// given and set, ends the detection within a fraction of a second (checked
// between probes and in slices of the waits); the listener thread is joined
// before the call returns.
std::vector<std::string> detect_promiscuous_hosts(const std::vector<std::string>& network_ips,
                                                  double timeout = 5,
                                                  std::optional<std::string> iface = std::nullopt,
                                                  EventCallback callback = nullptr,
                                                  const std::atomic<bool>* cancel = nullptr);

// The layer-2 probe: an ICMP echo request (our identifier, `sequence`) to
// `target`, in a frame from `source_mac` to PROBE_MAC. Empty for a bad address.
std::vector<uint8_t> build_probe_frame(const net::Mac& source_mac, uint32_t source_ip,
                                       const std::string& target_ip, uint16_t sequence);

}  // namespace core::capture
