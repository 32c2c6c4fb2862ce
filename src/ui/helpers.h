#pragma once

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <exception>
#include <string>

#include "core/scanner.h"

namespace ui {

// The engines' text is UTF-8.
inline QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// An interface as the interface lists show it: "eth0  [192.168.1.10]".
inline QString iface_item(const core::InterfaceInfo& i) {
    return QString("%1  [%2]").arg(qs(i.name), qs(i.ip));
}

// The system's fixed-pitch font at `point_size`. A platform that names none
// (or names one that is not fixed-pitch) gets the first installed of the
// usual monospaced families, so columns of text still line up.
inline QFont monospace_font(int point_size) {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!QFontInfo(mono).fixedPitch()) {
        mono = QFont();
        mono.setFamilies(
            {"DejaVu Sans Mono", "Consolas", "Courier New", "Liberation Mono", "Courier"});
        mono.setStyleHint(QFont::TypeWriter);
        mono.setFixedPitch(true);
    }
    mono.setPointSize(point_size);
    return mono;
}

// A button the tests can find by its object name.
inline QPushButton* named_button(const QString& text, const char* name) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    return b;
}

// Work off the window's thread goes through ui::launch (worker.h).

// Runs a worker's `work`; whatever it throws becomes a Spanish text handed
// to `report`. An exception that left a worker's run would end the program.
template <typename Work, typename Report>
void run_guarded(Work&& work, Report&& report) {
    try {
        work();
    } catch (const std::exception& e) {
        report(QString("Error inesperado: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        report(QString("Error inesperado."));
    }
}

}  // namespace ui
