#pragma once

#include <QObject>
#include <QStringList>
#include <QVariant>

#include <atomic>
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
    std::vector<core::capture::CaptureRecord> take();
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
    RecordQueue queue;  // declared before the engine: it outlives the engine's thread

    void start();
    void stop();
    // True once stop() was called: the capture no longer belongs on screen.
    bool stopped() const;
    core::capture::Stats get_stats() const;

  private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::unique_ptr<core::capture::PacketCapture> capturer_;
};

class CaptureWorker final : public QObject {
    Q_OBJECT

  public:
    CaptureWorker(std::optional<std::string> iface, std::string bpf_filter,
                  QObject* parent = nullptr);
    ~CaptureWorker() override;

    void stop();
    core::capture::Stats get_stats() const;
    const std::shared_ptr<CaptureSession>& session() const { return session_; }

  public slots:
    void run();

  signals:
    // Records are waiting in the session's queue.
    void packet_received();

  private:
    std::shared_ptr<CaptureSession> session_;
};

// The addresses a detection probes: every host of the network (host bits
// allowed, prefix or dotted mask, bare address = /32) in ascending order.
// Empty for text that is no IPv4 network; empty with `refusal` set beyond a /16.
std::vector<std::string> promisc_targets(const std::string& text, QString* refusal = nullptr);

class Promisc_Worker final : public QObject {
    Q_OBJECT

  public:
    Promisc_Worker(QString network, std::optional<std::string> iface, QObject* parent = nullptr);

    const QString network;
    const std::optional<std::string> iface;
    // Set when the window closes: the detection ends its waits early.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  public slots:
    void run();

  signals:
    void scan_event(const QString& event, const QString& ip, const QVariant& extra);
    void finished(const QStringList& suspects);

  private:
    void detect();
};

}  // namespace ui
