#pragma once

// One way to run work off the window's thread.
//
//   QPointer<ui::Job> job_ = ui::launch(this, [](ui::JobControl& c) {
//       for (int i = 0; i < n && !c.cancelled(); ++i) {
//           auto r = probe(i);                           // blocking is fine here
//           c.post([this, r] { add_row(r); });          // runs on this tab's thread
//           c.progress(i + 1, n, "…");
//       }
//   });
//   connect(job_, &ui::Job::finished, this, [this](ui::JobEnd end, const QString& error) {...});
//   ... stop_btn: if (job_) job_->cancel();
//
// Ownership:
// - The work runs on a fresh QThread that nobody parents. A worker object lives
//   on it; when the work returns the thread quits and its own `finished` frees
//   the worker and then the thread. Nothing in the window owns either, so a tab
//   or window that goes away never waits for them nor frees them under their
//   feet.
// - The Job handle is a child of `context` and lives on its thread; it deletes
//   itself right after emitting `finished`, so keep it in a QPointer.
// - The work itself must not capture anything the window owns for use on its
//   own thread: it reaches the window only through `post`, whose lambdas run on
//   the context's thread and are dropped if the context is gone by then. The
//   same holds for `progress` and `finished`, which go through the Job.
// - Every post, every progress and `finished` arrive in the order they were
//   sent; `finished` comes after every post of the same job.
// - Never block the window's thread on a job (no BlockingQueuedConnection from
//   the work): closing the window waits for the jobs.

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace ui {

// How a job ended: its work returned (Completed), returned after a cancel
// (Cancelled) or threw / called fail() (Failed, with the reason).
enum class JobEnd { Completed, Cancelled, Failed };

namespace detail {
struct JobState;
class JobWorker;
}  // namespace detail

// What the work sees of its job. Used only on the job's thread, only while
// the work runs.
class JobControl final {
  public:
    // Whether a stop was asked for (the job's, or every job's at close).
    bool cancelled() const;
    // The flag itself, for the engines' `const std::atomic<bool>* cancel`
    // parameters; valid while the work runs.
    const std::atomic<bool>* cancel_flag() const;

    // Reports progress; coalesced, so calling it for each of 65 536 probes
    // costs the window one update per turn, with the latest values.
    void progress(qint64 done, qint64 total, const QString& text = {});
    // Runs `fn` on the context's thread if the context still exists then.
    void post(std::function<void()> fn);
    // Ends the job as Failed with `reason` once the work returns.
    void fail(const QString& reason);

  private:
    friend class detail::JobWorker;
    explicit JobControl(detail::JobWorker& worker) : worker_(worker) {}
    detail::JobWorker& worker_;
};

// The tab's handle on one job.
class Job final : public QObject {
    Q_OBJECT

  public:
    // Asks the work to stop; it ends at its next cancelled() check.
    void cancel();
    bool cancel_requested() const;
    // True until the work has returned.
    bool running() const;

  signals:
    void progress(qint64 done, qint64 total, const QString& text);
    // The last signal; the handle is deleted right after it.
    void finished(ui::JobEnd end, const QString& error);

  private:
    friend Job* launch(QObject*, std::function<void(JobControl&)>);
    Job(QObject* context, std::shared_ptr<detail::JobState> state);
    void deliver_progress();

    std::shared_ptr<detail::JobState> state_;
};

// Starts `work` on its own thread. Call it on `context`'s thread; `context`
// receives the posts and parents the returned handle.
Job* launch(QObject* context, std::function<void(JobControl&)> work);

// Every job started by launch(), so that the window can stop them all on close.
class Launcher final {
  public:
    static Launcher& instance();

    // Cancels every running job and waits for their threads, at most `limit`
    // in all. Whether all of them ended. Call it on the window's thread. Jobs
    // still running after `limit` stay detached: they hold no pointer into the
    // window, their flag is set, and they end at their next check (or with the
    // process).
    bool cancel_all_and_wait(std::chrono::milliseconds limit);
    // Jobs whose thread has not finished yet.
    int running_count();

    // While held, launched jobs wait to start: the window holds them from its
    // construction to its first paint, so that its first reads never delay
    // it. Releasing starts every waiting job, in launch order. Both on the
    // window's thread.
    void hold();
    void release();

  private:
    friend Job* launch(QObject*, std::function<void(JobControl&)>);
    struct Entry {
        std::shared_ptr<detail::JobState> state;
        QPointer<QThread> thread;
    };
    void add(std::shared_ptr<detail::JobState> state, QThread* thread);
    void prune();

    std::mutex mutex_;
    std::vector<Entry> entries_;
    bool held_ = false;
    std::vector<QPointer<QThread>> waiting_;
};

namespace detail {

// Shared by the handle, the worker and the registry: whichever goes first,
// the flags stay valid for the others.
struct JobState {
    std::atomic<bool> cancel{false};
    std::atomic<bool> running{true};

    std::mutex progress_mutex;
    qint64 done = 0;
    qint64 total = 0;
    QString text;
    bool progress_pending = false;

    QString failure;  // set by JobControl::fail, read once the work returned
};

class JobWorker final : public QObject {
    Q_OBJECT

  public:
    JobWorker(std::shared_ptr<JobState> state, std::function<void(JobControl&)> work)
        : state_(std::move(state)), work_(std::move(work)) {}
    void run();

  signals:
    void posted(const std::function<void()>& fn);
    void progress_ready();
    void ended(ui::JobEnd end, const QString& error);

  private:
    friend class ui::JobControl;
    std::shared_ptr<JobState> state_;
    std::function<void(JobControl&)> work_;
};

}  // namespace detail

}  // namespace ui
