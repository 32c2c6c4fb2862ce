#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/base/platform.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "support/test_support.h"
#include "ui/main_window.h"
#include "ui/tab_capture.h"
#include "ui/table_kit.h"
#include "ui/worker.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#ifndef _WIN32
#include "support/fake_nft.h"

// The window builds the Firewall tab, which reads the firewall.
static auto* const kNoSystemFirewall = ::testing::AddGlobalTestEnvironment(new qvtest::EmptyNft);
#endif

namespace {

QString stamp_in(const qvtest::TempDir& dir) {
    return ui::read_or_create_stamp(QString::fromStdString(dir.path().string()));
}

TEST(Stamp, CreatedOnceAndNeverRewritten) {
    qvtest::TempDir dir;
    const QString first = stamp_in(dir);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$").match(first).hasMatch())
        << first.toStdString();
    EXPECT_EQ(qvtest::read_file(dir / ".build_ts").size(), 16u);  // no line end
    qvtest::write_file(dir / ".build_ts", "2020-01-02 03:04");
    EXPECT_EQ(stamp_in(dir), "2020-01-02 03:04");
    EXPECT_EQ(qvtest::read_file(dir / ".build_ts"), "2020-01-02 03:04");
}

TEST(Stamp, ContentIsStrippedEvenWhenOdd) {
    qvtest::TempDir dir;
    qvtest::write_file(dir / ".build_ts", "x\n");
    EXPECT_EQ(stamp_in(dir), "x");
    qvtest::write_file(dir / ".build_ts", "");
    EXPECT_EQ(stamp_in(dir), "");
    EXPECT_EQ(qvtest::read_file(dir / ".build_ts"), "");
}

#ifndef _WIN32
TEST(Stamp, UnwritableDirectoryGivesTodaysDate) {
    qvtest::TempDir dir;
    const auto locked = dir / "ro";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    if (::access(locked.c_str(), W_OK) == 0) {
        // root writes anywhere: make the stamp path unreadable as a file instead.
        std::filesystem::create_directory(locked / ".build_ts");
    }
    EXPECT_EQ(ui::read_or_create_stamp(QString::fromStdString(locked.string())),
              QDate::currentDate().toString("yyyy-MM-dd"));
}
#endif

TEST(LoadLabels, FormatsOfTheStatusBar) {
    EXPECT_EQ(ui::cpu_label_text(0.0), "  CPU: 0.0%");
    EXPECT_EQ(ui::cpu_label_text(100.0), "  CPU: 100.0%");
    EXPECT_EQ(ui::cpu_label_text(7.46), "  CPU: 7.5%");
    EXPECT_EQ(ui::mem_label_text({37.5, 3221225472ULL, 8589934592ULL}),
              "  RAM: 37.5%  (3072MB/8192MB)  ");
    EXPECT_EQ(ui::mem_label_text({99.25, 17054728192ULL, 17179869184ULL}),
              "  RAM: 99.2%  (16264MB/16384MB)  ");
}

TEST(MainWindow, FrameTabsToolbarAndStatus) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    qvtest::write_file(dir / ".build_ts", "2024-05-06 07:08");
    ui::MainWindow w(QString::fromStdString(dir.path().string()));
    EXPECT_EQ(w.windowTitle(), "Quorvel  —  LAN Diagnostic Suite");
    EXPECT_EQ(w.minimumSize(), QSize(1100, 700));
    EXPECT_EQ(w.size(), QSize(1280, 800));
    EXPECT_EQ(w.styleSheet(), QString(ui::DARK_STYLE));

    ASSERT_EQ(w.tabs->count(), 6);
    const QStringList labels = {"🔎  Discovery LAN",       "🔗  Conexiones",     "🛡  Firewall",
                                "📡  Captura / Promiscuo", "🧭  Tracert OSI", "📄  Hosts / Cisco"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(w.tabs->tabText(i), labels[i]);
    // Only the first tab is built before the first paint.
    ASSERT_NE(w.discovery_tab, nullptr);
    EXPECT_EQ(reinterpret_cast<QWidget*>(w.discovery_tab)->parentWidget(), w.tabs->widget(0));
    EXPECT_EQ(w.hosts_tab, nullptr);
    w.build_all_tabs();
    ASSERT_NE(w.hosts_tab, nullptr);
    EXPECT_EQ(reinterpret_cast<QWidget*>(w.hosts_tab)->parentWidget(), w.tabs->widget(5));
    EXPECT_EQ(w.centralWidget(), w.tabs);

    auto* toolbar = w.findChild<QToolBar*>();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->windowTitle(), "Principal");
    EXPECT_FALSE(toolbar->isMovable());
    QAction* notice = nullptr;
    for (QAction* a : toolbar->actions())
        if (a->text() == ui::admin_notice_text()) notice = a;
    // "Requiere root" is said only to a program without the rights.
    if (core::is_admin()) {
        EXPECT_EQ(notice, nullptr);
    } else {
        ASSERT_NE(notice, nullptr);
        EXPECT_FALSE(notice->isEnabled());
        EXPECT_EQ(toolbar->widgetForAction(notice)->objectName(), "admin_notice");
    }

    EXPECT_EQ(w.statusBar()->currentMessage(), "Quorvel listo.");
    auto* version = w.findChild<QLabel*>("version_lbl");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "  v1.0  ·  2024-05-06 07:08  ");
    EXPECT_EQ(version->toolTip(), "Versión · Fecha de primer arranque");
    EXPECT_TRUE(w.cpu_lbl->text().startsWith("  CPU: "));
    EXPECT_TRUE(QRegularExpression("^  RAM: \\d+\\.\\d%  \\(\\d+MB/\\d+MB\\)  $")
                    .match(w.mem_lbl->text())
                    .hasMatch())
        << w.mem_lbl->text().toStdString();
}

TEST(MainWindow, AdminNoticeSpeaksOfThisSystem) {
    if (ui::kOnWindows) {
        EXPECT_EQ(ui::admin_notice_text(), "⚠ Requiere Administrador para algunas funciones");
    } else {
        EXPECT_EQ(ui::admin_notice_text(), "⚠ Requiere root para algunas funciones");
    }
}

// The window's sheet must not take the fixed-pitch face away from text that
// needs it, whatever the widget's class, nor the title's size.
TEST(MainWindow, StyleSheetKeepsMonospaceAndTitleSize) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    ui::MainWindow w(QString::fromStdString(dir.path().string()));
    auto* tab = w.tabs->widget(0);
    auto* marked_label = new QLabel("lo  ↑36.4MB", tab);
    marked_label->setProperty("mono", true);
    auto* marked_plain = new QPlainTextEdit(tab);
    marked_plain->setProperty("mono", true);
    auto* text_edit = new QTextEdit(tab);
    text_edit->setFont(QFont("Courier", 9));  // what a tab sets in code
    auto* ordinary = new QLabel("Listo.", tab);
    w.show();
    QApplication::processEvents();

    for (QWidget* mono : std::initializer_list<QWidget*>{marked_label, marked_plain, text_edit,
                                                         w.findChild<QLabel*>("version_lbl")}) {
        mono->ensurePolished();
        const QFontInfo info(mono->font());
        EXPECT_TRUE(info.fixedPitch())
            << mono->metaObject()->className() << " " << info.family().toStdString();
        QFontMetrics m(mono->font());
        EXPECT_EQ(m.horizontalAdvance("iiii"), m.horizontalAdvance("MMMM"))
            << info.family().toStdString();
    }
    ordinary->ensurePolished();
    EXPECT_FALSE(QFontInfo(ordinary->font()).fixedPitch());

    auto* title = w.findChild<QLabel*>("app_title");
    ASSERT_NE(title, nullptr);
    title->ensurePolished();
    EXPECT_TRUE(title->font().bold());
    EXPECT_GT(QFontInfo(title->font()).pixelSize(),
              QFontInfo(ordinary->font()).pixelSize() * 3 / 2);
}

// A notice wider than the room left in the status bar is cut with "…" and
// whole in its tooltip; a short one shows whole.
TEST(MainWindow, StatusNoticeFitsAndKeepsItsTextInTheTooltip) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    ui::MainWindow w(QString::fromStdString(dir.path().string()));
    w.show();
    const QString long_text =
        "⚠ Opcionales no instalados: " + QString("libfalta  (algo) ").repeated(30);
    w.show_notice(long_text);
    QApplication::processEvents();
    auto* notice = w.findChild<QLabel*>("notice_lbl");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->toolTip(), long_text);
    EXPECT_TRUE(notice->text().endsWith(QChar(0x2026))) << notice->text().toStdString();
    EXPECT_LE(notice->fontMetrics().horizontalAdvance(notice->text()),
              notice->contentsRect().width());
    EXPECT_LE(notice->geometry().right(), w.findChild<QLabel*>("version_lbl")->geometry().left());
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());

    w.show_notice("⚠ corto");
    QApplication::processEvents();
    EXPECT_EQ(notice->text(), "⚠ corto");
    EXPECT_EQ(notice->toolTip(), "⚠ corto");
}

// A job that ignores its cancel outlives the close's wait: the window says so,
// so that the start-up ends the process instead of tearing it down under it.
TEST(MainWindow, StopJobsTellsWhetherWorkOutlivedTheWait) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    static std::atomic<bool> release{false};
    {
        ui::MainWindow w(QString::fromStdString(dir.path().string()));
        w.show();
        static std::atomic<bool> started{false};
        ui::launch(&w, [](ui::JobControl&) {
            started = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        ASSERT_TRUE(qvtest::wait_until([] { return started.load(); }, 5000));
        w.close();
        EXPECT_FALSE(w.stop_jobs());
        release = true;
        EXPECT_TRUE(
            qvtest::wait_until([] { return ui::Launcher::instance().running_count() == 0; }, 5000));
        EXPECT_TRUE(w.stop_jobs());
    }
    ui::MainWindow quiet(QString::fromStdString(dir.path().string()));
    ui::launch(&quiet, [](ui::JobControl& c) {
        while (!c.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    quiet.close();
    EXPECT_TRUE(quiet.stop_jobs());
}

TEST(MainWindow, EmptyStampShowsFourSpacesAfterTheDot) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    qvtest::write_file(dir / ".build_ts", "");
    ui::MainWindow w(QString::fromStdString(dir.path().string()));
    EXPECT_EQ(w.findChild<QLabel*>("version_lbl")->text(), "  v1.0  ·    ");
}

// Qt's own temporary and safely saved files work in a program that holds
// every engine: with Qt linked statically, an engine's copy of a standard
// template Qt also uses once replaced Qt's and crashed its random names.
TEST(MainWindow, QtTemporaryFilesWorkBesideTheEngines) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    ui::MainWindow w(QString::fromStdString(dir.path().string()));
    QTemporaryFile temp;
    EXPECT_TRUE(temp.open());
    QSaveFile saved(QString::fromStdString((dir / "guardado.csv").string()));
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
    saved.write("a,b\r\n");
    EXPECT_TRUE(saved.commit());
    EXPECT_EQ(qvtest::read_file(dir / "guardado.csv"), "a,b\r\n");
}

// The tabs' first jobs wait for the window's first paint, and a window closed
// before that runs none of them.
TEST(MainWindow, FirstJobsStartAfterTheFirstPaint) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    static std::atomic<int> ran{0};
    {
        ui::MainWindow w(QString::fromStdString(dir.path().string()));
        ui::launch(&w, [](ui::JobControl&) { ++ran; });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(ran, 0) << "a job ran before the window painted";
        w.show();
        EXPECT_TRUE(qvtest::wait_until([] { return ran == 1; }, 5000));
    }
    {
        ui::MainWindow closed(QString::fromStdString(dir.path().string()));
        ui::launch(&closed, [](ui::JobControl&) { ++ran; });
        EXPECT_TRUE(closed.stop_jobs());
        EXPECT_TRUE(
            qvtest::wait_until([] { return ui::Launcher::instance().running_count() == 0; }, 5000));
    }
    EXPECT_EQ(ran, 1);
}

TEST(MainWindow, ClosingTheWindowEndsTheLoopWithCodeZero) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    ui::MainWindow w(QString::fromStdString(dir.path().string()));
    w.show();
    QTimer::singleShot(200, &w, &QWidget::close);
    // A loop the close does not end would hang the whole run: end it with a
    // code of its own instead, so the failure names the cause.
    constexpr int kLoopNotEnded = 2;
    QTimer guard;
    guard.setSingleShot(true);
    QStringList still_shown;  // what kept the loop going, if anything did
    QObject::connect(&guard, &QTimer::timeout, [&] {
        for (QWindow* window : QGuiApplication::topLevelWindows())
            if (window->isVisible())
                still_shown << QString("%1 (%2, %3)")
                                   .arg(window->objectName(), window->metaObject()->className())
                                   .arg(window->type());
        QApplication::exit(kLoopNotEnded);
    });
    guard.start(60000);
    EXPECT_EQ(QApplication::exec(), 0)
        << "closing the last window did not end the event loop; still shown: "
        << still_shown.join(", ").toStdString();
}

}  // namespace

// In every question the default button ("No" where that is safer) is told
// from the others by the window's sheet: a bolder, brighter border.
TEST(MainWindow, DefaultButtonOfAQuestionIsMarked) {
    qvtest::qt_app();
    QWidget themed;
    themed.setStyleSheet(ui::DARK_STYLE);
    QColor default_edge, other_edge;
    QString default_text;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        poll.stop();
        QAbstractButton* def = box->defaultButton();
        for (QAbstractButton* b : box->buttons()) {
            // The middle of the left edge: the border, clear of the rounded corners.
            const QImage img = b->grab().toImage();
            const QColor edge = img.pixelColor(1, img.height() / 2);
            (b == def ? default_edge : other_edge) = edge;
        }
        if (def) default_text = def->text();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    poll.start();
    EXPECT_FALSE(ui::confirm(&themed, "Confirmar", "¿Eliminar?", /*destructive=*/true));
    EXPECT_EQ(default_text, "No");
    EXPECT_EQ(default_edge.name(), QColor("#F4D03F").name());
    EXPECT_NE(other_edge.name(), QColor("#F4D03F").name());
}

// At the smallest size the window allows, every control of the Capture tab
// keeps at least its minimum size, also once an output file is chosen (its
// long name is elided in the middle).
TEST(MainWindow, CaptureTabKeepsEveryControlWholeAtTheSmallestWindow) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    ui::MainWindow w(QString::fromStdString(dir.path().string()));
    w.resize(w.minimumSize());
    w.show();
    w.tabs->setCurrentIndex(3);
    QApplication::processEvents();
    EXPECT_EQ(w.size(), QSize(1100, 700));
    auto* tab = w.tabs->currentWidget();
    const QString long_name =
        "/tmp/" + QString("captura_de_la_red_de_la_oficina_").repeated(4) + "final.pcapng";
    w.cap_tab->capture()->set_output_path(long_name);
    QApplication::processEvents();
    int checked = 0;
    for (QWidget* c : tab->findChildren<QWidget*>()) {
        if (!c->isVisible() || c->objectName().isEmpty() || c->objectName().startsWith("qt_"))
            continue;
        if (!qobject_cast<QAbstractButton*>(c) && !qobject_cast<QComboBox*>(c) &&
            !qobject_cast<QLineEdit*>(c) && !qobject_cast<QLabel*>(c) &&
            !qobject_cast<QAbstractItemView*>(c) && !qobject_cast<QGroupBox*>(c))
            continue;
        ++checked;
        const QSize hint = c->minimumSizeHint();
        EXPECT_GE(c->width(), hint.width()) << c->objectName().toStdString();
        EXPECT_GE(c->height(), hint.height()) << c->objectName().toStdString();
    }
    EXPECT_GT(checked, 10);
    // No control is drawn over another beside it: a row too narrow for its
    // controls' minimums pushes them into each other.
    std::vector<QWidget*> controls;
    for (QWidget* c : tab->findChildren<QWidget*>())
        if (c->isVisible() && !c->objectName().startsWith("qt_") &&
            (qobject_cast<QAbstractButton*>(c) || qobject_cast<QComboBox*>(c) ||
             qobject_cast<QLineEdit*>(c) || qobject_cast<QLabel*>(c) ||
             qobject_cast<QAbstractItemView*>(c) || qobject_cast<QGroupBox*>(c)))
            controls.push_back(c);
    auto name = [](QWidget* c) {
        const QString text = qobject_cast<QLabel*>(c) ? qobject_cast<QLabel*>(c)->text()
                             : qobject_cast<QAbstractButton*>(c)
                                 ? qobject_cast<QAbstractButton*>(c)->text()
                                 : QString();
        return (c->metaObject()->className() + (" " + c->objectName()) + " " + text).toStdString();
    };
    for (size_t i = 0; i < controls.size(); ++i) {
        for (size_t j = i + 1; j < controls.size(); ++j) {
            if (controls[i]->parentWidget() != controls[j]->parentWidget()) continue;
            EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
                << name(controls[i]) << " overlaps " << name(controls[j]);
        }
    }
    // The suspects list shows three whole rows at least, and every box's
    // title is whole.
    auto* suspects = tab->findChild<QAbstractItemView*>("suspected_list");
    ASSERT_NE(suspects, nullptr);
    EXPECT_GE(suspects->viewport()->height(), 3 * suspects->fontMetrics().lineSpacing());
    for (QGroupBox* box : tab->findChildren<QGroupBox*>()) {
        if (!box->isVisible()) continue;
        QFont bold = box->font();
        bold.setBold(true);
        EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(box->title()) + 20)
            << box->title().toStdString();
    }
    auto* path = tab->findChild<QLabel*>("capture_save_path");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->toolTip(), long_name);
    EXPECT_TRUE(path->text().contains(QChar(0x2026))) << path->text().toStdString();
    EXPECT_TRUE(path->text().endsWith(".pcapng")) << path->text().toStdString();
}

// A tab chosen at any moment is whole when it appears; the others are built
// right after the first paint, one per turn of the event loop.
TEST(MainWindow, TabsAreBuiltAfterTheFirstPaintOrWhenChosen) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    ui::MainWindow w(QString::fromStdString(dir.path().string()));
    EXPECT_EQ(w.tracert_tab, nullptr);
    w.tabs->setCurrentIndex(4);  // chosen before its turn
    ASSERT_NE(w.tracert_tab, nullptr);
    EXPECT_NE(w.tabs->currentWidget()->findChild<QPushButton*>("run_btn"), nullptr);
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(w.conn_tab && w.fw_tab && w.cap_tab && w.hosts_tab, 5000);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(w.tabs->widget(i)->layout()->count(), 1) << i;
}
