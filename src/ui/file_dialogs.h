#pragma once

#include <QString>

class QWidget;

namespace ui {

// The kinds of file the program asks for. Each starts its dialogs in the
// folder last used for it, kept in the program's settings.
enum class FileKind {
    capture,  // pcap / pcapng captures, opened and saved
    csv,      // tables and statistics exported as CSV
};

// Where a dialog for `kind` starts: `suggested` (a file name or a path) in
// the folder last used for that kind, or `suggested` as it is when none was
// used yet or that folder is gone.
QString dialog_start(FileKind kind, const QString& suggested);

// Remembers the folder of `chosen` for the next dialog of `kind`.
void remember_folder(FileKind kind, const QString& chosen);

// The standard save / open dialogs, started as dialog_start() says; what the
// user chose is remembered. Empty when the user cancelled.
QString ask_save_file(QWidget* parent, FileKind kind, const QString& title,
                      const QString& suggested, const QString& filters,
                      QString* selected_filter = nullptr);
QString ask_open_file(QWidget* parent, FileKind kind, const QString& title, const QString& filters);

}  // namespace ui
