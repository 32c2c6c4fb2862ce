#pragma once

#include <QApplication>
#include <QStandardPaths>

#include "ui/qt_spanish.h"

namespace qvtest {

// The one QApplication of a UI test binary, made on first use: test discovery
// and static initialisation must never create it. It is never destroyed: at
// exit Qt's own globals may already be gone, and tearing it down then crashes.
// Its standard dialogs are Qt's own on every platform, and speak Spanish as
// the program's do; its settings (the folders the file dialogs remember) are
// kept apart from the program's.
inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "quorvel-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        QStandardPaths::setTestModeEnabled(true);
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        auto* made = new QApplication(argc, argv);
        QApplication::setOrganizationName("Quorvel Suite");
        ui::install_spanish_qt(*made);
        return made;
    }();
    return *app;
}

}  // namespace qvtest
