#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/box_watcher.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "support/test_support.h"
#include "ui/table_kit.h"

namespace {

// A table whose cells are SortItems, one row per entry of `rows`.
void fill(QTableWidget& table, const QStringList& header, const std::vector<QStringList>& rows) {
    table.setColumnCount(static_cast<int>(header.size()));
    table.setHorizontalHeaderLabels(header);
    table.setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        for (int c = 0; c < static_cast<int>(rows[r].size()); ++c)
            table.setItem(r, c, new ui::SortItem(rows[r][c]));
    }
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

TEST(TableKit, CsvExportQuotesWhatNeedsItAndReadsBack) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    QTableWidget table;
    fill(table, {"Dirección", "Nota, breve", "Oculta"},
         {
             {"10.0.0.1", "simple", "x"},
             {"10.0.0.2", "uno, dos", "x"},
             {"10.0.0.3", "dice \"hola\"", "x"},
             {"10.0.0.4", "línea\nnueva", "x"},
             {"10.0.0.5", "retorno\rsolo", "x"},
             {"10.0.0.6", "", "x"},
         });
    table.setColumnHidden(2, true);
    table.setRowHidden(5, true);

    const QString path = QString::fromStdString((dir.path() / "tabla.csv").string());
    EXPECT_EQ(ui::write_csv(path, table), "");
    const QByteArray expected =
        "\xEF\xBB\xBF"
        "Dirección,\"Nota, breve\"\r\n"
        "10.0.0.1,simple\r\n"
        "10.0.0.2,\"uno, dos\"\r\n"
        "10.0.0.3,\"dice \"\"hola\"\"\"\r\n"
        "10.0.0.4,\"línea\nnueva\"\r\n"
        "10.0.0.5,\"retorno\rsolo\"\r\n";
    EXPECT_EQ(read_file(path), expected);

    // Sorted by the user: the file follows what the table shows.
    table.sortItems(0, Qt::DescendingOrder);
    EXPECT_EQ(ui::write_csv(path, table), "");
    EXPECT_TRUE(
        read_file(path).startsWith("\xEF\xBB\xBF"
                                   "Dirección,\"Nota, breve\"\r\n10.0.0.5,"));
}

// Cells from hosts, switches and rule lists that a spreadsheet would run as a
// formula, and control characters that would reach a terminal or a paste.
TEST(TableKit, FormulasAndControlCharactersAreDefused) {
    qvtest::qt_app();
    struct Case {
        QString cell;
        QByteArray csv;  // the field in the file
        QString copied;  // the cell in "Copiar"
    };
    const std::vector<Case> cases = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\"",
         "=HYPERLINK(\"http://x\")"},
        {"@FirewallAPI.dll,-28502", "\"'@FirewallAPI.dll,-28502\"", "@FirewallAPI.dll,-28502"},
        {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0", "+cmd|' /C calc'!A0"},
        {"-2+3", "'-2+3", "-2+3"},
        {"\tGi1/0/1", "'\tGi1/0/1", " Gi1/0/1"},
        {"\r=1", "\"'\r=1\"", " =1"},
        // A control character before the sign does not hide it.
        {QString("\x1b=1"), "'=1", "=1"},
        {QString("router\x1b[31m\x07") + QChar(0x9B) + QChar(0x7F) + "-gw", "router[31m-gw",
         "router[31m-gw"},
        // Plain numbers stay numbers.
        {"-1", "-1", "-1"},
        {"+5", "+5", "+5"},
        {"-12.5", "-12.5", "-12.5"},
        {"Gi1/0/1", "Gi1/0/1", "Gi1/0/1"},
        {"nota - breve", "nota - breve", "nota - breve"},
    };
    QTableWidget table;
    std::vector<QStringList> rows;
    for (const Case& k : cases) rows.push_back({k.cell});
    fill(table, {"Celda"}, rows);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int r = 0; r < static_cast<int>(cases.size()); ++r) {
        SCOPED_TRACE(cases[r].cell.toStdString());
        table.clearSelection();
        table.selectRow(r);
        EXPECT_EQ(ui::selected_rows_text(table), cases[r].copied + '\n');
        QTableWidget one;
        fill(one, {"Celda"}, {{cases[r].cell}});
        EXPECT_EQ(ui::table_csv(one), "Celda\r\n" + cases[r].csv + "\r\n");
    }
}

// The separator is the user's choice, the default follows the locale, and a
// column title never appears twice in a file.
TEST(TableKit, SeparatorsAndColumnTitles) {
    qvtest::qt_app();
    QTableWidget table;
    fill(table, {"Servicio", "Valor", "Servicio", "Servicio (2)"}, {{"http", "1,5", "a;b", "x"}});
    EXPECT_EQ(ui::table_csv(table, ';'),
              "Servicio;Valor;Servicio (3);Servicio (2)\r\nhttp;1,5;\"a;b\";x\r\n");
    EXPECT_EQ(ui::table_csv(table, ','),
              "Servicio,Valor,Servicio (3),Servicio (2)\r\nhttp,\"1,5\",a;b,x\r\n");
    // A column's own export title wins over the shown one.
    table.horizontalHeaderItem(2)->setData(ui::kExportTitleRole, "Servicio Remoto");
    EXPECT_TRUE(ui::table_csv(table).startsWith("Servicio,Valor,Servicio Remoto,Servicio (2)\r\n"));

    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    EXPECT_EQ(ui::default_csv_separator(), ';');
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Mexico));  // decimal point
    EXPECT_EQ(ui::default_csv_separator(), ',');
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(ui::default_csv_separator(), ',');
    QLocale::setDefault(before);
}

// Fills the save dialog as soon as it opens: the file types it offered and the
// one it started on, then `type` and `path` chosen.
class SaveDialogAnswer final {
  public:
    SaveDialogAnswer(const QString& path, const QString& type) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this, path, type] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible()) return;
            timer_.stop();
            offered = dialog->nameFilters();
            preselected = dialog->selectedNameFilter();
            dialog->selectNameFilter(type);
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();  // as the "Guardar" button does
        });
        timer_.start();
    }
    QStringList offered;
    QString preselected;

  private:
    QTimer timer_;
};

const QString kSemicolon = "CSV separado por ; (*.csv)";
const QString kComma = "CSV separado por , (*.csv)";

TEST(TableKit, ExportAsksForTheSeparatorAndStartsOnTheLocales) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    QTableWidget table;
    fill(table, {"IP", "Nota"}, {{"10.0.0.1", "uno; dos"}});
    ui::install_table_menu(&table, "hosts");
    const QString path = QString::fromStdString((dir / "hosts.csv").string());
    qvtest::BoxWatcher boxes;
    SaveDialogAnswer answer(path, kComma);
    qvtest::child<QAction>(table, "table_export_csv")->trigger();
    QLocale::setDefault(before);

    EXPECT_EQ(answer.offered, QStringList({kSemicolon, kComma}));
    EXPECT_EQ(answer.preselected, kSemicolon);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(read_file(path), "\xEF\xBB\xBFIP,Nota\r\n10.0.0.1,uno; dos\r\n");
}

TEST(TableKit, CsvExportReportsAnUnwritablePlace) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    QTableWidget table;
    fill(table, {"A"}, {{"1"}});
    const QString path = QString::fromStdString((dir.path() / "no-existe" / "t.csv").string());
    const QString error = ui::write_csv(path, table);
    EXPECT_TRUE(error.startsWith("No se pudo")) << error.toStdString();
    EXPECT_TRUE(error.contains(path));
}

#ifndef _WIN32
// A small file system with no byte left, where an export finds an older file.
class FullDiskExport : public ::testing::Test {
  protected:
    void SetUp() override {
        qvtest::qt_app();
        if (!disk_.failure().empty()) GTEST_SKIP() << disk_.failure();
        qvtest::write_file(disk_ / "hosts.csv", old_bytes_);
        ASSERT_TRUE(disk_.fill("relleno"));
    }

    const std::string old_bytes_ = "IP;Hostname\r\n10.0.0.1;viejo\r\n";
    qvtest::TempDir dir_;
    qvtest::SmallTmpfs disk_{dir_ / "lleno"};
};

// A few rows stay in the file's buffer until it is closed, many are written at
// once: either way the old file keeps its bytes and the user hears why.
TEST_F(FullDiskExport, TheOldFileStaysAndTheUserIsTold) {
    for (int rows : {3, 2000}) {
        SCOPED_TRACE(rows);
        QTableWidget table;
        std::vector<QStringList> cells;
        for (int r = 0; r < rows; ++r)
            cells.push_back({QString("10.0.%1.%2").arg(r / 250).arg(r % 250), "nuevo"});
        fill(table, {"IP", "Hostname"}, cells);
        ui::install_table_menu(&table, "hosts");
        const QString path = QString::fromStdString((disk_ / "hosts.csv").string());
        qvtest::BoxWatcher boxes;  // "Sí" to replacing the file
        SaveDialogAnswer answer(path, kSemicolon);
        qvtest::child<QAction>(table, "table_export_csv")->trigger();

        EXPECT_EQ(qvtest::read_file(disk_ / "hosts.csv"), old_bytes_);
        // The dialog's own question (replace the file?) aside, one warning.
        std::vector<qvtest::ShownBox> warnings;
        for (const auto& box : boxes.boxes())
            if (box.title == "Exportar CSV" && box.text.startsWith("No se pudo"))
                warnings.push_back(box);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].icon, QMessageBox::Warning);
        EXPECT_TRUE(warnings[0].text.startsWith("No se pudo escribir " + path + " ("))
            << warnings[0].text.toStdString();
        EXPECT_TRUE(warnings[0].text.endsWith("El archivo anterior queda como estaba."));
        // Nothing half-written is left beside it.
        QStringList names = QDir(QString::fromStdString(disk_.path().string()))
                                .entryList(QDir::Files | QDir::Hidden);
        names.sort();
        EXPECT_EQ(names, QStringList({"hosts.csv", "relleno"}));
    }
}
#endif

TEST(TableKit, CopiarPutsTheSelectedRowsOnTheClipboard) {
    qvtest::qt_app();
    QTableWidget table;
    fill(table, {"IP", "Puerto", "Nota"},
         {{"10.0.0.9", "22", "ssh"}, {"10.0.0.10", "80", "con\ttab"}, {"10.0.0.2", "443", "web"}});
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    ui::install_table_menu(&table, "hosts");
    table.sortItems(0, Qt::AscendingOrder);  // 10.0.0.2, 10.0.0.9, 10.0.0.10
    for (int row : {2, 0}) {
        table.selectionModel()->select(table.model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    auto* copy = qvtest::child<QAction>(table, "table_copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), "Copiar");
    EXPECT_EQ(qvtest::child<QAction>(table, "table_export_csv")->text(), "Exportar CSV…");
    QApplication::clipboard()->clear();
    copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "10.0.0.2\t443\tweb\n10.0.0.10\t80\tcon tab\n");
}

TEST(TableKit, SortsByMeaning) {
    qvtest::qt_app();
    struct Case {
        const char* what;
        QStringList shuffled;
        QStringList sorted;
    };
    const std::vector<Case> cases = {
        {"IPv4 then IPv6",
         {"fe80::1", "10.0.0.10", "::1", "192.168.1.1", "9.255.255.255", "10.0.0.2", "2001:db8::5"},
         {"9.255.255.255", "10.0.0.2", "10.0.0.10", "192.168.1.1", "::1", "2001:db8::5",
          "fe80::1"}},
        {"address and port",
         {"[::1]:8080", "10.0.0.10:22", "10.0.0.2:443", "10.0.0.2:80", "0.0.0.0:*"},
         {"0.0.0.0:*", "10.0.0.2:80", "10.0.0.2:443", "10.0.0.10:22", "[::1]:8080"}},
        {"ports and PIDs",
         {"8080", "22", "443", "3", "65535"},
         {"3", "22", "443", "8080", "65535"}},
        {"latencies",
         {"12.3 ms", "*", "<1 ms", "100 ms", "N/A", "2 ms", "0.5 ms", "1 ms"},
         {"0.5 ms", "<1 ms", "1 ms", "2 ms", "12.3 ms", "100 ms", "*", "N/A"}},
        {"lengths and sizes",
         {"1514", "60", "2 KB", "9000", "", "1.5 KB"},
         {"60", "1514", "1.5 KB", "2 KB", "9000", ""}},
        {"MAC addresses and text",
         {"aa:bb:cc:00:00:01", "00:1a:2b:3c:4d:5e", "Zeta", "alfa", "0a:00:00:00:00:00"},
         {"00:1a:2b:3c:4d:5e", "0a:00:00:00:00:00", "aa:bb:cc:00:00:01", "alfa", "Zeta"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        QTableWidget table;
        std::vector<QStringList> rows;
        for (const QString& s : k.shuffled) rows.push_back({s});
        fill(table, {"Valor"}, rows);
        table.sortItems(0, Qt::AscendingOrder);
        EXPECT_EQ(qvtest::column_texts(&table, 0), k.sorted);
    }
}

TEST(TableKit, AnExplicitSortKeyWins) {
    qvtest::qt_app();
    QTableWidget table;
    fill(table, {"Estado"}, {{"Abierto"}, {"Cerrado"}, {"Filtrado"}});
    const int keys[] = {2, 0, 1};
    for (int r = 0; r < 3; ++r) table.item(r, 0)->setData(ui::kSortKeyRole, keys[r]);
    table.sortItems(0, Qt::AscendingOrder);
    EXPECT_EQ(qvtest::column_texts(&table, 0), QStringList({"Cerrado", "Filtrado", "Abierto"}));
}

TEST(TableKit, ATextChangeIsSortedByItsNewValue) {
    qvtest::qt_app();
    QTableWidget table;
    fill(table, {"ms"}, {{"5 ms"}, {"7 ms"}});
    table.sortItems(0, Qt::AscendingOrder);
    table.item(0, 0)->setText("9 ms");  // the first row's key must not stay "5 ms"
    table.sortItems(0, Qt::AscendingOrder);
    EXPECT_EQ(qvtest::column_texts(&table, 0), QStringList({"7 ms", "9 ms"}));
}

// What a question box showed, answered with `key` as soon as it opened.
struct Asked {
    QString default_text;
    QStringList buttons;
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
};

Asked ask_and_press(Qt::Key key, bool destructive, bool with_cancel) {
    Asked asked;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        poll.stop();
        if (box->defaultButton() != nullptr) asked.default_text = box->defaultButton()->text();
        for (QAbstractButton* b : box->buttons()) asked.buttons << b->text();
        asked.buttons.sort();
        QTest::keyClick(box, key);
    });
    poll.start();
    asked.answer = ui::ask(nullptr, "Confirmar", "¿Eliminar?", destructive, with_cancel);
    return asked;
}

TEST(TableKit, ConfirmationsSpeakSpanishAndStartOnNoWhenDestructive) {
    qvtest::qt_app();
    struct Case {
        bool destructive;
        bool with_cancel;
        Qt::Key key;
        QString default_text;
        QStringList buttons;
        QMessageBox::StandardButton answer;
    };
    const std::vector<Case> cases = {
        {true, false, Qt::Key_Return, "No", {"No", "Sí"}, QMessageBox::No},
        {false, false, Qt::Key_Return, "Sí", {"No", "Sí"}, QMessageBox::Yes},
        {true, true, Qt::Key_Return, "No", {"Cancelar", "No", "Sí"}, QMessageBox::No},
        {true, false, Qt::Key_Escape, "No", {"No", "Sí"}, QMessageBox::No},
        {false, true, Qt::Key_Escape, "Sí", {"Cancelar", "No", "Sí"}, QMessageBox::Cancel},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "destructive=" << k.destructive
                                        << " cancel=" << k.with_cancel << " key=" << k.key);
        const Asked asked = ask_and_press(k.key, k.destructive, k.with_cancel);
        EXPECT_EQ(asked.default_text, k.default_text);
        EXPECT_EQ(asked.buttons, k.buttons);
        EXPECT_EQ(asked.answer, k.answer);
    }
}

TEST(TableKit, EnterRunsTheActionOnlyWhileItsButtonIsEnabled) {
    qvtest::qt_app();
    QLineEdit edit;
    QPushButton button("Escanear");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    ui::enter_runs(&edit, &button);
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
    button.setEnabled(false);
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
}

}  // namespace
