#include "ui/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

namespace ui {
namespace {

QString folder_key(FileKind kind) {
    switch (kind) {
        case FileKind::capture:
            return "carpetas/capturas";
        case FileKind::csv:
            return "carpetas/csv";
    }
    return "carpetas/otros";
}

}  // namespace

QString dialog_start(FileKind kind, const QString& suggested) {
    const QString folder = QSettings().value(folder_key(kind)).toString();
    if (folder.isEmpty() || !QDir(folder).exists()) return suggested;
    const QString name = QFileInfo(suggested).fileName();
    return name.isEmpty() ? folder : QDir(folder).filePath(name);
}

void remember_folder(FileKind kind, const QString& chosen) {
    if (chosen.isEmpty()) return;
    QSettings().setValue(folder_key(kind), QFileInfo(chosen).absolutePath());
}

QString ask_save_file(QWidget* parent, FileKind kind, const QString& title,
                      const QString& suggested, const QString& filters, QString* selected_filter) {
    const QString path = QFileDialog::getSaveFileName(parent, title, dialog_start(kind, suggested),
                                                      filters, selected_filter);
    remember_folder(kind, path);
    return path;
}

QString ask_open_file(QWidget* parent, FileKind kind, const QString& title,
                      const QString& filters) {
    const QString path =
        QFileDialog::getOpenFileName(parent, title, dialog_start(kind, QString()), filters);
    remember_folder(kind, path);
    return path;
}

}  // namespace ui
