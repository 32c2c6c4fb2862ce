#include <gtest/gtest.h>

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "support/test_support.h"
#include "support/turn_probe.h"
#include "ui/main_window.h"
#include "ui/worker.h"

namespace {

using namespace std::chrono_literals;

// How a job ended, as its `finished` said.
struct Ending {
    bool seen = false;
    ui::JobEnd end = ui::JobEnd::Completed;
    QString error;

    void watch(ui::Job* job, QObject* receiver) {
        QObject::connect(job, &ui::Job::finished, receiver,
                         [this](ui::JobEnd e, const QString& text) {
                             seen = true;
                             end = e;
                             error = text;
                         });
    }
};

// Spins (without handling events) until `flag` holds: what the window's thread
// would see if it were busy.
void spin_until(const std::atomic<bool>& flag) {
    while (!flag) QThread::msleep(1);
}

TEST(Worker, RunsOffTheWindowThreadAndDeliversInOrder) {
    qvtest::qt_app();
    QObject context;
    std::atomic<bool> off_main{false};
    std::vector<int> posted;
    bool posts_on_main = true;
    qint64 last_done = -1, last_total = -1;
    QString last_text;
    std::vector<int> posted_at_finish;

    QPointer<ui::Job> job = ui::launch(&context, [&](ui::JobControl& c) {
        off_main = QThread::currentThread() != QCoreApplication::instance()->thread();
        for (int i = 1; i <= 50; ++i) {
            c.post([&, i] {
                posts_on_main &= QThread::currentThread() == context.thread();
                posted.push_back(i);
            });
            c.progress(i, 50, QString("paso %1").arg(i));
        }
    });
    Ending ending;
    ending.watch(job, &context);
    QObject::connect(job, &ui::Job::progress, &context,
                     [&](qint64 done, qint64 total, const QString& text) {
                         EXPECT_GT(done, last_done);  // coalesced, never backwards
                         last_done = done;
                         last_total = total;
                         last_text = text;
                     });
    QObject::connect(job, &ui::Job::finished, &context, [&] { posted_at_finish = posted; });

    ASSERT_TRUE(qvtest::wait_until([&] { return ending.seen; }, 10000));
    EXPECT_EQ(ending.end, ui::JobEnd::Completed);
    EXPECT_TRUE(ending.error.isEmpty());
    EXPECT_TRUE(off_main);
    EXPECT_TRUE(posts_on_main);
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[i] = i + 1;
    EXPECT_EQ(posted, expected);
    EXPECT_EQ(posted_at_finish, expected);  // `finished` comes after every post
    EXPECT_EQ(last_done, 50);
    EXPECT_EQ(last_total, 50);
    EXPECT_EQ(last_text, "paso 50");
    // The handle frees itself after `finished`.
    EXPECT_TRUE(qvtest::wait_until([&] { return job.isNull(); }, 5000));
}

TEST(Worker, CancelStopsTheWorkAtItsNextCheck) {
    qvtest::qt_app();
    QObject context;
    std::atomic<bool> started{false};
    std::atomic<bool> flag_matches{false};
    QPointer<ui::Job> job = ui::launch(&context, [&](ui::JobControl& c) {
        started = true;
        while (!c.cancelled()) QThread::msleep(2);
        flag_matches = c.cancel_flag()->load();
    });
    Ending ending;
    ending.watch(job, &context);
    spin_until(started);
    EXPECT_TRUE(job->running());
    EXPECT_FALSE(job->cancel_requested());

    job->cancel();
    ASSERT_TRUE(qvtest::wait_until([&] { return ending.seen; }, 5000));
    EXPECT_EQ(ending.end, ui::JobEnd::Cancelled);
    EXPECT_TRUE(ending.error.isEmpty());
    EXPECT_TRUE(flag_matches);
}

TEST(Worker, NothingReachesAContextDeletedMeanwhile) {
    qvtest::qt_app();
    auto* context = new QObject;
    int delivered = 0;
    bool finished_seen = false;
    std::atomic<bool> first_posted{false};
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};

    ui::Job* job = ui::launch(context, [&](ui::JobControl& c) {
        c.post([&] { ++delivered; });  // queued while the context still exists
        c.progress(1, 2);
        first_posted = true;
        spin_until(release);
        c.post([&] { ++delivered; });  // sent after it is gone
        c.progress(2, 2);
        returned = true;
    });
    QObject watcher;
    QObject::connect(job, &ui::Job::finished, &watcher, [&] { finished_seen = true; });
    QObject::connect(job, &ui::Job::progress, &watcher, [&] { ++delivered; });

    spin_until(first_posted);
    delete context;  // the tab goes away with the work's first post still queued
    release = true;
    spin_until(returned);
    ASSERT_TRUE(
        qvtest::wait_until([] { return ui::Launcher::instance().running_count() == 0; }, 5000));
    QTest::qWait(50);  // anything still queued would arrive now
    EXPECT_EQ(delivered, 0);
    EXPECT_FALSE(finished_seen);
}

TEST(Worker, FailuresEndTheJobWithTheirReason) {
    qvtest::qt_app();
    struct Case {
        const char* name;
        std::function<void(ui::JobControl&)> work;
        QString error;
    };
    const std::vector<Case> cases = {
        {"exception", [](ui::JobControl&) { throw std::runtime_error("sin memoria"); },
         "Error inesperado: sin memoria"},
        {"anything thrown", [](ui::JobControl&) { throw 42; }, "Error inesperado."},
        {"fail()", [](ui::JobControl& c) { c.fail("El switch no responde."); },
         "El switch no responde."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QObject context;
        Ending ending;
        ending.watch(ui::launch(&context, k.work), &context);
        ASSERT_TRUE(qvtest::wait_until([&] { return ending.seen; }, 5000));
        EXPECT_EQ(ending.end, ui::JobEnd::Failed);
        EXPECT_EQ(ending.error, k.error);
    }
}

TEST(Worker, CancelAllAndWaitJoinsEveryJob) {
    qvtest::qt_app();
    QObject context;
    std::atomic<int> started{0};
    std::atomic<int> returned{0};
    std::vector<Ending> endings(3);
    for (Ending& e : endings) {
        e.watch(ui::launch(&context,
                           [&](ui::JobControl& c) {
                               ++started;
                               while (!c.cancelled()) QThread::msleep(2);
                               ++returned;
                           }),
                &context);
    }
    while (started < 3) QThread::msleep(1);
    EXPECT_EQ(ui::Launcher::instance().running_count(), 3);

    EXPECT_TRUE(ui::Launcher::instance().cancel_all_and_wait(3000ms));
    EXPECT_EQ(returned, 3);  // joined: the work has returned, not just been told
    EXPECT_EQ(ui::Launcher::instance().running_count(), 0);
    ASSERT_TRUE(qvtest::wait_until(
        [&] { return endings[0].seen && endings[1].seen && endings[2].seen; }, 5000));
    for (const Ending& e : endings) EXPECT_EQ(e.end, ui::JobEnd::Cancelled);
}

TEST(Worker, AJobIgnoringTheFlagIsLeftDetached) {
    qvtest::qt_app();
    QObject context;
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    ui::launch(&context, [&](ui::JobControl&) {
        started = true;
        spin_until(release);
    });
    spin_until(started);
    EXPECT_FALSE(ui::Launcher::instance().cancel_all_and_wait(50ms));
    EXPECT_EQ(ui::Launcher::instance().running_count(), 1);
    release = true;
    EXPECT_TRUE(
        qvtest::wait_until([] { return ui::Launcher::instance().running_count() == 0; }, 5000));
}

TEST(Worker, ClosingTheMainWindowStopsTheJobs) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    {
        ui::MainWindow w(QString::fromStdString(dir.path().string()));
        w.show();
        ui::launch(w.tabs, [&](ui::JobControl& c) {
            started = true;
            while (!c.cancelled()) QThread::msleep(2);
            returned = true;
        });
        // The event loop runs: the window's first jobs wait for its paint.
        ASSERT_TRUE(qvtest::wait_until([&] { return started.load(); }, 5000));
        w.close();
        EXPECT_TRUE(returned);  // the close waited for it
    }
    EXPECT_EQ(ui::Launcher::instance().running_count(), 0);
}

TEST(Worker, TheWindowThreadStaysFreeWhileAJobWorks) {
    qvtest::qt_app();
    QObject context;
    Ending ending;
    // Well over the probe's limit if it ran on the window's thread.
    const qint64 longest = qvtest::longest_turn_during(
        [&] {
            ending.watch(ui::launch(&context,
                                    [](ui::JobControl& c) {
                                        for (int i = 0; i < 30 && !c.cancelled(); ++i) {
                                            QThread::msleep(10);
                                            c.progress(i + 1, 30);
                                        }
                                    }),
                         &context);
        },
        [&] { return ending.seen; }, 10000);
    EXPECT_TRUE(ending.seen);
    EXPECT_LT(longest, qvtest::kHeldTurnMs);
}

}  // namespace
