#pragma once

#include <QApplication>

namespace qvtest {

// The one QApplication of a UI test binary, made on first use: test discovery
// and static initialisation must never create it.
inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "quorvel-tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own global statics (the input device list
    // that a message box brings into being) may already be gone, and a
    // QApplication destroyed after them crashes the finished test binary.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace qvtest
