#pragma once

#include <QApplication>

namespace qvtest {

// The one QApplication of a UI test binary, made on first use: test discovery
// and static initialisation must never create it.
inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "quorvel-tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

}  // namespace qvtest
