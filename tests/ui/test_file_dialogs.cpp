#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <filesystem>

#include "support/modal_dialog.h"
#include "support/qt_app.h"
#include "support/test_support.h"
#include "ui/file_dialogs.h"

namespace {

using ui::FileKind;

QString qpath(const std::filesystem::path& p) {
    return QDir::cleanPath(QString::fromStdString(p.string()));
}

class FileDialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qvtest::qt_app();
        QSettings().clear();
    }
    void TearDown() override { QSettings().clear(); }

    // Saves through the dialog as a person would: reads where it started,
    // then picks `chosen`.
    QString save(FileKind kind, const QString& suggested, const QString& chosen) {
        qvtest::OnModalDialog answer([&](QDialog& dialog) {
            auto& files = static_cast<QFileDialog&>(dialog);
            started_in = QDir::cleanPath(files.directory().absolutePath());
            files.selectFile(chosen);
            dialog.accept();  // as the "Guardar" button does
        });
        const QString path = ui::ask_save_file(nullptr, kind, "Guardar", suggested, "Todos (*)");
        EXPECT_TRUE(answer.handled);
        return path;
    }
    QString started_in;
};

// Each kind of file reopens where it was last saved, apart from the others;
// a folder that has gone gives way to the usual start.
TEST_F(FileDialogsTest, EachKindStartsWhereItWasLastUsed) {
    qvtest::TempDir dir;
    std::filesystem::create_directories(dir / "exportes");
    std::filesystem::create_directories(dir / "inicio");
    const QString first_start = qpath(dir / "inicio") + "/tabla.csv";
    EXPECT_EQ(ui::dialog_start(FileKind::csv, first_start), first_start);

    const QString chosen = qpath(dir / "exportes") + "/hosts.csv";
    EXPECT_EQ(save(FileKind::csv, first_start, chosen), chosen);
    EXPECT_EQ(started_in, qpath(dir / "inicio"));

    save(FileKind::csv, "traceroute.csv", qpath(dir / "exportes") + "/otra.csv");
    EXPECT_EQ(started_in, qpath(dir / "exportes"));
    EXPECT_EQ(ui::dialog_start(FileKind::csv, "traceroute.csv"),
              qpath(dir / "exportes") + "/traceroute.csv");
    EXPECT_EQ(ui::dialog_start(FileKind::capture, "captura.pcap"), "captura.pcap");

    std::filesystem::remove_all(dir / "exportes");
    EXPECT_EQ(ui::dialog_start(FileKind::csv, first_start), first_start);
    EXPECT_EQ(ui::dialog_start(FileKind::csv, "traceroute.csv"), "traceroute.csv");
}

// A cancelled dialog leaves the remembered folder as it was.
TEST_F(FileDialogsTest, CancellingRemembersNothing) {
    qvtest::TempDir dir;
    ui::remember_folder(FileKind::capture, qpath(dir / "captura.pcap"));
    qvtest::OnModalDialog cancel([](QDialog& dialog) { dialog.reject(); });
    EXPECT_TRUE(ui::ask_open_file(nullptr, FileKind::capture, "Abrir", "Todos (*)").isEmpty());
    EXPECT_TRUE(cancel.handled);
    EXPECT_EQ(ui::dialog_start(FileKind::capture, "captura.pcap"),
              qpath(dir.path()) + "/captura.pcap");
}

}  // namespace
