#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/capture.h"

Q_DECLARE_METATYPE(core::capture::PacketInfo)

namespace ui {

// Records on their way from the capture thread to the GUI. The GUI takes
// everything that arrived since its last turn; under a flood only the newest
// rows the table can show are kept, so the queue never grows without bound
// (the engine's counters still count every packet).
class RecordQueue final {
  public:
    static constexpr size_t kMaxPackets = 2001;

    // Adds a record; calls the wake-up when the queue had been taken empty.
    void push(const core::capture::CaptureRecord& record);
    // Takes the oldest `max` packets (the error notice comes with the last
    // ones). While some remain, no wake-up is called: the taker comes back.
    std::vector<core::capture::CaptureRecord> take(size_t max = SIZE_MAX);
    void set_wake(std::function<void()> wake);

  private:
    std::mutex mutex_;
    std::deque<core::capture::PacketInfo> packets_;
    std::optional<core::capture::ErrorNotice> error_;
    bool pending_ = false;
    std::function<void()> wake_;
};

// One capture: its engine and the records waiting for the GUI. Shared by the
// worker and the tab, so the tab can stop it and read its counters after the
// worker's thread has ended and the worker is gone.
struct CaptureSession {
    std::optional<std::string> iface;
    std::string bpf_filter;
    // The file every frame also goes to; none: the engine's temporary file,
    // kept until the session is gone so the capture can still be saved.
    std::optional<std::string> output;
    RecordQueue queue;  // declared before the engine: it outlives the engine's thread

    void start();
    void stop();
    // Stops the capture and waits for the engine's thread; the counters stay.
    void finish();
    // True once the engine's thread has ended on its own (an error notice).
    bool ended() const;
    // True once stop() was called: the capture no longer belongs on screen.
    bool stopped() const;
    core::capture::Stats get_stats() const;
    // The file holding the capture's frames (none before it started or when
    // it could not be written).
    std::optional<std::string> capture_file() const;
    // Copies the capture's file to `destination` (see PacketCapture).
    core::Status save_capture(const std::string& destination) const;
    // The frames the capture's file really holds, and why it stopped taking
    // more when it did (see PacketCapture).
    uint64_t saved_frames() const;
    std::optional<std::string> file_problem() const;

  private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    core::capture::Stats final_stats_;
    std::unique_ptr<core::capture::PacketCapture> capturer_;
    // The ended capture's engine, kept for its file; its thread is joined.
    std::shared_ptr<const core::capture::PacketCapture> ended_;
};

// Runs `session` on a launched job until the job is cancelled, the session is
// stopped or the engine ends on its own (an error notice); the engine's thread
// is joined before it returns. `wake` is called (on any thread) when records
// wait in the session's queue, at most once per batch.
void run_capture(const std::shared_ptr<CaptureSession>& session, const std::atomic<bool>& cancel,
                 const std::function<void()>& wake);

// The addresses a detection probes: every host of the network (host bits
// allowed, prefix or dotted mask, bare address = /32) in ascending order.
// Empty for text that is no IPv4 network; empty with `refusal` set beyond a /16.
std::vector<std::string> promisc_targets(const std::string& text, QString* refusal = nullptr);

// One detection, as the tab hears it: each event (see
// core::capture::EventCallback), the progress "probes sent / addresses", and
// the suspects at the end. Called on the job's thread or the detector's
// listener thread, never after run_detection returns.
struct DetectionSink {
    std::function<void(const QString& event, const QString& ip, const QVariant& extra)> event;
    std::function<void(qint64 done, qint64 total)> progress;
};

// Probes `network` from `iface` (none: chosen by the engine) until done or
// until `cancel` is set (then within a fraction of a second). A network that
// cannot be probed ends with an "error" event. Returns the suspects.
QStringList run_detection(const QString& network, const std::optional<std::string>& iface,
                          const std::atomic<bool>* cancel, const DetectionSink& sink);

}  // namespace ui
