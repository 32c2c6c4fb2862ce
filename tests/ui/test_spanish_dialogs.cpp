// Qt's standard dialogs speak Spanish once the program's translation is in:
// a question's buttons and the (Qt-drawn) save dialog's labels and buttons.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "support/modal_dialog.h"
#include "support/qt_app.h"
#include "support/test_support.h"
#include "ui/qt_spanish.h"

namespace {

// A button's text as read, without its shortcut mark: "&Sí" -> "Sí".
QString plain(const QAbstractButton* button) {
    return button == nullptr ? QString("(ninguno)") : button->text().remove('&');
}

TEST(SpanishDialogs, TheTranslationIsFound) {
    QApplication& app = qvtest::qt_app();
    EXPECT_TRUE(ui::install_spanish_qt(app));
#ifdef _WIN32
    // The static program has no translations folder: it carries its own.
    EXPECT_TRUE(QFile::exists(":/i18n/qtbase_es.qm"));
#endif
}

TEST(SpanishDialogs, QuestionAnswersSiOrNo) {
    qvtest::qt_app();
    QStringList buttons;
    qvtest::OnModalDialog inspector([&](QDialog& dialog) {
        auto& box = static_cast<QMessageBox&>(dialog);
        buttons << plain(box.button(QMessageBox::Yes)) << plain(box.button(QMessageBox::No));
    });
    QMessageBox::question(nullptr, "Quorvel", "¿Seguro?", QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(inspector.handled);
    EXPECT_EQ(buttons, QStringList({"Sí", "No"}));
}

TEST(SpanishDialogs, SaveDialogSpeaksSpanish) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    QString look_in;
    QStringList buttons;
    bool qt_drawn = false;
    qvtest::OnModalDialog inspector([&](QDialog& dialog) {
        qt_drawn = qobject_cast<QFileDialog*>(&dialog) != nullptr;
        if (auto* label = dialog.findChild<QLabel*>("lookInLabel")) look_in = label->text();
        if (auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox"))
            for (QAbstractButton* b : box->buttons()) buttons << plain(b);
    });
    const QString chosen = QFileDialog::getSaveFileName(
        nullptr, "Guardar captura", QString::fromStdString((dir / "captura.pcap").string()),
        "Captura pcap (*.pcap)");
    EXPECT_TRUE(inspector.handled);
    EXPECT_TRUE(qt_drawn) << "a native dialog showed instead of Qt's own";
    EXPECT_TRUE(chosen.isEmpty());
    // Qt's own Spanish names the folder list "Ver en:" (English "Look in:").
    EXPECT_EQ(look_in.toStdString(), "Ver en:");
    EXPECT_TRUE(buttons.contains("Guardar")) << buttons.join(", ").toStdString();
    EXPECT_TRUE(buttons.contains("Cancelar")) << buttons.join(", ").toStdString();
}

}  // namespace
