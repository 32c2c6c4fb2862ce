#include "ui/capture_workers.h"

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

std::vector<cap::CaptureRecord> RecordQueue::take() {
    std::lock_guard lock(mutex_);
    std::vector<cap::CaptureRecord> out;
    out.reserve(packets_.size() + 1);
    for (auto& p : packets_) out.emplace_back(std::move(p));
    packets_.clear();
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
    return capturer_ ? capturer_->get_stats() : cap::Stats{};
}

CaptureWorker::CaptureWorker(std::optional<std::string> iface, std::string bpf_filter,
                             QObject* parent)
    : QObject(parent), session_(std::make_shared<CaptureSession>()) {
    session_->iface = iface && !iface->empty() ? iface : std::nullopt;
    session_->bpf_filter = std::move(bpf_filter);
    session_->queue.set_wake([this] { emit packet_received(); });
}

CaptureWorker::~CaptureWorker() {
    session_->queue.set_wake(nullptr);
}

void CaptureWorker::run() {
    // A fault is the capture's last record, as the engine's own errors are.
    run_guarded([this] { session_->start(); },
                [this](const QString& text) {
                    session_->queue.push(cap::ErrorNotice{text.toStdString()});
                });
}
void CaptureWorker::stop() {
    session_->stop();
}
cap::Stats CaptureWorker::get_stats() const {
    return session_->get_stats();
}

std::vector<std::string> promisc_targets(const std::string& text, QString* refusal) {
    auto targets = cap::promisc_targets(text);
    if (targets) return std::move(targets).value();
    if (refusal) *refusal = QString::fromStdString(targets.error().text);
    return {};
}

Promisc_Worker::Promisc_Worker(QString network_, std::optional<std::string> iface_, QObject* parent)
    : QObject(parent),
      network(std::move(network_)),
      iface(iface_ && !iface_->empty() ? iface_ : std::nullopt) {}

void Promisc_Worker::run() {
    run_guarded([this] { detect(); },
                [this](const QString& text) {
                    emit scan_event("error", "0.0.0.0", text);
                    emit finished({});
                });
}

void Promisc_Worker::detect() {
    QString refusal;
    auto targets = promisc_targets(network.toStdString(), &refusal);
    if (refusal.isEmpty() && targets.empty())
        refusal = "Red no válida: escriba una red IPv4 (ej: 192.168.1.0/24).";
    if (!refusal.isEmpty()) {
        emit scan_event("error", "0.0.0.0", refusal);
        emit finished({});
        return;
    }
    auto suspects = cap::detect_promiscuous_hosts(
        targets, 5, iface,
        [this](const std::string& event, const std::string& ip, const cap::EventExtra& extra) {
            QVariant value;
            if (auto* n = std::get_if<int>(&extra)) value = *n;
            if (auto* s = std::get_if<std::string>(&extra)) value = QString::fromStdString(*s);
            emit scan_event(QString::fromStdString(event), QString::fromStdString(ip), value);
        },
        cancel.get());
    QStringList list;
    for (const auto& s : suspects) list << QString::fromStdString(s);
    emit finished(list);
}

}  // namespace ui
