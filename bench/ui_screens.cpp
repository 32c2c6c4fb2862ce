// Grabs the main window with each tab in front, at the window's default size,
// into PNG files: <dir>/<n>_<tab>.png. Meant to run under Xvfb
// (scripts/screenshots.sh) so that fonts and styles are the real ones.
//
//   bench_ui_screens OUT_DIR
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "ui/main_window.h"
#include "ui/startup.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: %s DIRECTORIO\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    ui::setup_app_font(app);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    QTemporaryDir stamp;
    ui::MainWindow window(stamp.path());
    // The longest notice the start-up can show, so that its fit shows too.
    const auto missing =
        ui::check_dependencies({[] { return true; }, [] { return true; }, [] { return false; },
                                [] { return false; }, [] { return false; }});
    ui::show_optional_notice(window, missing.optional);
    window.show();
    QTest::qWait(300);

    static const char* const kNames[] = {"discovery", "conexiones", "firewall",
                                         "captura",   "tracert",    "hosts"};
    int failures = 0;
    for (int i = 0; i < window.tabs->count() && i < 6; ++i) {
        window.tabs->setCurrentIndex(i);
        QTest::qWait(300);
        const QString file = QDir(out).filePath(QString("%1_%2.png").arg(i + 1).arg(kNames[i]));
        if (!window.grab().save(file)) {
            std::fprintf(stderr, "no se pudo guardar %s\n", qPrintable(file));
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(file));
        }
    }
    window.close();
    return failures == 0 ? 0 : 1;
}
