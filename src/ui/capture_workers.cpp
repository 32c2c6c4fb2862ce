#include "ui/capture_workers.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/scanner.h"
#include "ui/helpers.h"

namespace ui {

namespace cap = core::capture;

void RecordQueue::push(const cap::CaptureRecord& record) {
    std::lock_guard lock(mutex_);
    if (auto* error = std::get_if<cap::ErrorNotice>(&record)) {
        error_ = *error;
    } else {
        packets_.push_back(std::get<cap::PacketInfo>(record));
        if (packets_.size() > kMaxPackets) packets_.pop_front();
    }
    if (!pending_ && wake_) {
        pending_ = true;
        wake_();
    }
}

std::vector<cap::CaptureRecord> RecordQueue::take(size_t max) {
    std::lock_guard lock(mutex_);
    std::vector<cap::CaptureRecord> out;
    const size_t n = std::min(max, packets_.size());
    out.reserve(n + 1);
    for (size_t i = 0; i < n; ++i) out.emplace_back(std::move(packets_[i]));
    packets_.erase(packets_.begin(), packets_.begin() + ptrdiff_t(n));
    if (!packets_.empty()) return out;
    // The notice is the last record of its capture.
    if (error_) out.emplace_back(*error_);
    error_.reset();
    pending_ = false;
    return out;
}

void RecordQueue::set_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void CaptureSession::start() {
    std::lock_guard lock(mutex_);
    if (stopped_ || capturer_) return;
    capturer_ = std::make_unique<cap::PacketCapture>(
        iface, bpf_filter, [this](const cap::CaptureRecord& r) { queue.push(r); });
    capturer_->set_output(output);
    capturer_->start();
}

void CaptureSession::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (capturer_) capturer_->stop();
}

bool CaptureSession::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

cap::Stats CaptureSession::get_stats() const {
    std::lock_guard lock(mutex_);
    return capturer_ ? capturer_->get_stats() : final_stats_;
}

void CaptureSession::finish() {
    std::unique_ptr<cap::PacketCapture> engine;
    {
        // Not marked stopped: an error notice of an engine that ended on its
        // own still speaks for the tab.
        std::lock_guard lock(mutex_);
        if (!capturer_) return;
        capturer_->stop();
        engine = std::move(capturer_);
        final_stats_ = engine->get_stats();
    }
    // Joined outside the lock: the engine's last callbacks may still push.
    engine->wait();
    std::lock_guard lock(mutex_);
    // The last batch is counted once the thread has ended.
    final_stats_ = engine->get_stats();
    ended_ = std::move(engine);
}

std::optional<std::string> CaptureSession::capture_file() const {
    std::lock_guard lock(mutex_);
    if (capturer_) return capturer_->capture_file();
    return ended_ ? ended_->capture_file() : std::nullopt;
}

uint64_t CaptureSession::saved_frames() const {
    std::lock_guard lock(mutex_);
    if (capturer_) return capturer_->saved_frames();
    return ended_ ? ended_->saved_frames() : 0;
}

std::optional<std::string> CaptureSession::file_problem() const {
    std::lock_guard lock(mutex_);
    if (capturer_) return capturer_->file_problem();
    return ended_ ? ended_->file_problem() : std::nullopt;
}

core::Status CaptureSession::save_capture(const std::string& destination) const {
    std::shared_ptr<const cap::PacketCapture> engine;
    {
        std::lock_guard lock(mutex_);
        if (capturer_) return capturer_->save_capture(destination);
        engine = ended_;
    }
    if (!engine)
        return core::Error{core::ErrorKind::not_found, "No hay ninguna captura que guardar."};
    return engine->save_capture(destination);
}

bool CaptureSession::ended() const {
    std::lock_guard lock(mutex_);
    return capturer_ && capturer_->finished();
}

void run_capture(const std::shared_ptr<CaptureSession>& session, const std::atomic<bool>& cancel,
                 const std::function<void()>& wake) {
    session->queue.set_wake(wake);
    // Whatever happens, the engine's thread is gone and no wake-up follows
    // once this returns.
    struct Done {
        const std::shared_ptr<CaptureSession>& s;
        ~Done() {
            s->finish();
            s->queue.set_wake(nullptr);
        }
    } done{session};
    try {
        session->start();
    } catch (const std::exception& e) {
        session->queue.push(cap::ErrorNotice{"Error inesperado: " + std::string(e.what())});
        return;
    }
    while (!cancel && !session->stopped() && !session->ended())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::vector<std::string> promisc_targets(const std::string& text, QString* refusal) {
    auto targets = cap::promisc_targets(text);
    if (targets) return std::move(targets).value();
    if (refusal) *refusal = QString::fromStdString(targets.error().text);
    return {};
}

QStringList run_detection(const QString& network, const std::optional<std::string>& iface,
                          const std::atomic<bool>* cancel, const DetectionSink& sink) {
    QString refusal;
    auto targets = promisc_targets(network.toStdString(), &refusal);
    if (refusal.isEmpty() && targets.empty())
        refusal = "Red no válida: escriba una red IPv4 (ej: 192.168.1.0/24).";
    if (!refusal.isEmpty()) {
        sink.event("error", "0.0.0.0", refusal);
        return {};
    }
    // The machine's own addresses are not probed: they count for nothing.
    for (const auto& own : core::scanner::get_local_interfaces()) std::erase(targets, own.ip);
    const qint64 total = qint64(targets.size());
    qint64 sent = 0;
    sink.progress(0, total);
    auto suspects = cap::detect_promiscuous_hosts(
        targets, 5, iface && !iface->empty() ? iface : std::nullopt,
        [&](const std::string& event, const std::string& ip, const cap::EventExtra& extra) {
            QVariant value;
            if (auto* n = std::get_if<int>(&extra)) value = *n;
            if (auto* s = std::get_if<std::string>(&extra)) value = QString::fromStdString(*s);
            sink.event(QString::fromStdString(event), QString::fromStdString(ip), value);
            // Probes go out on this thread only: the count needs no lock.
            if (event == "probe") sink.progress(++sent, total);
        },
        cancel);
    QStringList list;
    for (const auto& s : suspects) list << QString::fromStdString(s);
    return list;
}

}  // namespace ui
