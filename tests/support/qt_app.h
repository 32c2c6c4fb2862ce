#pragma once

#include <QApplication>

namespace qvtest {

// The one QApplication of a UI test binary, made on first use: test discovery
// and static initialisation must never create it. It is never destroyed: at
// exit Qt's own globals may already be gone, and tearing it down then crashes.
inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "quorvel-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace qvtest
