#include <gtest/gtest.h>

#include <QAction>
#include <QDate>
#include <QDateTime>
#include <QLabel>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>

#include "support/qt_app.h"
#include "support/test_support.h"
#include "ui/main_window.h"

#ifndef _WIN32
#include <sys/stat.h>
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
    EXPECT_EQ(w.tabs->widget(0), reinterpret_cast<QWidget*>(w.discovery_tab));
    EXPECT_EQ(w.tabs->widget(5), reinterpret_cast<QWidget*>(w.hosts_tab));
    EXPECT_EQ(w.centralWidget(), w.tabs);

    auto* toolbar = w.findChild<QToolBar*>();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->windowTitle(), "Principal");
    EXPECT_FALSE(toolbar->isMovable());
    QAction* notice = nullptr;
    for (QAction* a : toolbar->actions())
        if (a->text() == "⚠ Requiere Administrador para algunas funciones") notice = a;
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isEnabled());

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

TEST(MainWindow, EmptyStampShowsFourSpacesAfterTheDot) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    qvtest::write_file(dir / ".build_ts", "");
    ui::MainWindow w(QString::fromStdString(dir.path().string()));
    EXPECT_EQ(w.findChild<QLabel*>("version_lbl")->text(), "  v1.0  ·    ");
}

TEST(MainWindow, ClosingTheWindowEndsTheLoopWithCodeZero) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    ui::MainWindow w(QString::fromStdString(dir.path().string()));
    w.show();
    QTimer::singleShot(200, &w, &QWidget::close);
    EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
