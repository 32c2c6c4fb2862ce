#include "ui/worker.h"

#include <QDeadlineTimer>
#include <QMetaType>
#include <QThread>
#include <algorithm>

#include "ui/helpers.h"

namespace ui {

bool JobControl::cancelled() const {
    return worker_.state_->cancel.load();
}

const std::atomic<bool>* JobControl::cancel_flag() const {
    return &worker_.state_->cancel;
}

void JobControl::progress(qint64 done, qint64 total, const QString& text) {
    detail::JobState& s = *worker_.state_;
    bool notify = false;
    {
        std::lock_guard lock(s.progress_mutex);
        s.done = done;
        s.total = total;
        s.text = text;
        notify = !s.progress_pending;
        s.progress_pending = true;
    }
    if (notify) emit worker_.progress_ready();
}

void JobControl::post(std::function<void()> fn) {
    emit worker_.posted(fn);
}

void JobControl::fail(const QString& reason) {
    worker_.state_->failure = reason;
}

namespace detail {

void JobWorker::run() {
    JobControl control(*this);
    QString error;
    // A job cancelled before it started (the window closed while it waited
    // for release) has nothing to do.
    if (!state_->cancel)
        run_guarded([&] { work_(control); }, [&](const QString& text) { error = text; });
    if (error.isEmpty()) error = state_->failure;
    // Whatever the work captured goes now, on this thread, not later in
    // whichever thread happens to free the worker.
    work_ = nullptr;
    const JobEnd end = !error.isEmpty()        ? JobEnd::Failed
                       : state_->cancel.load() ? JobEnd::Cancelled
                                               : JobEnd::Completed;
    state_->running = false;
    emit ended(end, error);
    thread()->quit();
}

}  // namespace detail

Job::Job(QObject* context, std::shared_ptr<detail::JobState> state)
    : QObject(context), state_(std::move(state)) {}

void Job::cancel() {
    state_->cancel = true;
}

bool Job::cancel_requested() const {
    return state_->cancel.load();
}

bool Job::running() const {
    return state_->running.load();
}

void Job::deliver_progress() {
    qint64 done = 0;
    qint64 total = 0;
    QString text;
    {
        std::lock_guard lock(state_->progress_mutex);
        done = state_->done;
        total = state_->total;
        text = state_->text;
        state_->progress_pending = false;
    }
    emit progress(done, total, text);
}

Job* launch(QObject* context, std::function<void(JobControl&)> work) {
    static const bool registered = [] {
        qRegisterMetaType<ui::JobEnd>("ui::JobEnd");
        qRegisterMetaType<std::function<void()>>("std::function<void()>");
        return true;
    }();
    (void)registered;

    auto state = std::make_shared<detail::JobState>();
    auto* job = new Job(context, state);
    auto* worker = new detail::JobWorker(state, std::move(work));
    auto* thread = new QThread;
    worker->moveToThread(thread);

    QObject::connect(thread, &QThread::started, worker, &detail::JobWorker::run);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);

    // Queued onto the context (or the handle, its child): Qt drops the
    // connection, and any call still waiting, when that object is deleted.
    QObject::connect(
        worker, &detail::JobWorker::posted, context, [](const std::function<void()>& fn) { fn(); },
        Qt::QueuedConnection);
    QObject::connect(worker, &detail::JobWorker::progress_ready, job, &Job::deliver_progress,
                     Qt::QueuedConnection);
    QObject::connect(
        worker, &detail::JobWorker::ended, job,
        [job](JobEnd end, const QString& error) {
            emit job->finished(end, error);
            job->deleteLater();
        },
        Qt::QueuedConnection);

    Launcher::instance().add(state, thread);
    return job;
}

Launcher& Launcher::instance() {
    static Launcher launcher;
    return launcher;
}

void Launcher::add(std::shared_ptr<detail::JobState> state, QThread* thread) {
    {
        std::lock_guard lock(mutex_);
        prune();
        entries_.push_back({std::move(state), thread});
        if (held_) {
            waiting_.push_back(thread);
            return;
        }
    }
    thread->start();
}

void Launcher::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void Launcher::release() {
    std::vector<QPointer<QThread>> waiting;
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        waiting.swap(waiting_);
    }
    for (const QPointer<QThread>& thread : waiting)
        if (thread) thread->start();
}

void Launcher::prune() {
    // A job waiting for release() has not finished either.
    std::erase_if(entries_, [](const Entry& e) { return !e.thread || e.thread->isFinished(); });
}

int Launcher::running_count() {
    std::lock_guard lock(mutex_);
    prune();
    return static_cast<int>(entries_.size());
}

bool Launcher::cancel_all_and_wait(std::chrono::milliseconds limit) {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        prune();
        entries = entries_;
    }
    for (const Entry& e : entries) e.state->cancel = true;
    release();  // waiting jobs start cancelled and end at once
    const QDeadlineTimer deadline(limit.count());
    bool all = true;
    for (const Entry& e : entries) {
        if (e.thread && !e.thread->wait(deadline)) all = false;
    }
    std::lock_guard lock(mutex_);
    prune();
    return all;
}

}  // namespace ui
