#pragma once

// What every result table shares: "Copiar" and "Exportar CSV…" in its context
// menu, sorting by meaning, Spanish confirmations and Enter running a field's
// action.

#include <QMessageBox>
#include <QString>
#include <QTableWidgetItem>
#include <QVariant>
#include <functional>
#include <memory>

class QAbstractButton;
class QAbstractItemView;
class QLineEdit;
class QMenu;
class QPoint;
class QWidget;

namespace ui {

// ---- Copy and export -------------------------------------------------------

// The selected rows as the view shows them (its order, its visible columns):
// cells joined by tabs, one line per row, each ending in "\n". A tab or line
// break inside a cell becomes a space and other control characters are
// dropped, so a pasted row keeps its columns and carries no escapes.
QString selected_rows_text(const QAbstractItemView& view);

// Data role of a horizontal header section: the column's title in an
// exported file, where the shown one would repeat another column's.
inline constexpr int kExportTitleRole = Qt::UserRole + 65;

// The separator a spreadsheet of the user's locale reads: ';' where numbers
// are written with a decimal comma, ',' elsewhere.
QChar default_csv_separator();

// The whole table as the view shows it (visible rows and columns, in its
// order), header row first, as RFC 4180 CSV with `separator` between fields:
// CRLF line ends, a field quoted when it holds the separator, a quote, CR or
// LF, quotes doubled. Control characters but tab, CR and LF are dropped; a
// cell a spreadsheet would run as a formula (one starting with =, +, -, @,
// tab or CR, unless it is a plain number such as "-1") starts with a '. A
// title repeated among the columns gets " (2)", " (3)"... unless its section
// has a kExportTitleRole title.
QByteArray table_csv(const QAbstractItemView& view, QChar separator = ',');

// Writes table_csv(view, separator) to `path` as UTF-8 with a byte-order mark
// (which spreadsheets need to read it as UTF-8), replacing the file whole or
// not at all: every byte reaches the disk before the old file is replaced.
// Empty on success, otherwise a Spanish text saying what went wrong.
QString write_csv(const QString& path, const QAbstractItemView& view, QChar separator = ',');

// Adds "Copiar" and "Exportar CSV…" to `menu`, acting on `view`; `base_name`
// names the file the save dialog suggests ("hosts" -> "hosts.csv"). The
// dialog's file types choose the separator ("CSV separado por ; (*.csv)" or
// "CSV separado por , (*.csv)"), the locale's one chosen at first.
void add_table_actions(QMenu& menu, QAbstractItemView* view, const QString& base_name);

// A context menu for `view`: `extra` (when given) fills the tab's own entries
// first, then a separator and "Copiar" / "Exportar CSV…". Ctrl+C on the view
// copies the selected rows too. Replaces any custom menu the view had, so a
// tab with its own menu passes its entries as `extra`.
using MenuFiller = std::function<void(QMenu& menu, const QPoint& pos)>;
void install_table_menu(QAbstractItemView* view, const QString& base_name, MenuFiller extra = {});

// ---- Sorting by meaning ----------------------------------------------------

// Data role holding a cell's sort key; SortItem computes it from the text
// when the cell has none. Set it to sort by something other than the text.
inline constexpr int kSortKeyRole = Qt::UserRole + 64;
// Data role: true on every cell of a row that sorts after all the others in
// either order (a host that no longer answers, kept for reference).
inline constexpr int kTrailingRole = Qt::UserRole + 66;

// Compares two cell texts by what they mean: numbers (with or without a unit:
// "12.3 ms", "<1 ms", "1500 B", "2 KB") by value; IPv4 addresses (with or
// without ":port") by numeric value, then IPv6; text case-insensitively;
// placeholders ("*", "N/A", "-", "?") and empty cells last. Negative when
// `a` sorts first.
int compare_by_meaning(const QString& a, const QString& b);

namespace detail {
struct SortKey;
}

// A table cell that sorts by meaning (or by its kSortKeyRole data). It keeps
// its parsed key until its data changes: sorting tens of thousands of rows
// then parses each cell once.
class SortItem final : public QTableWidgetItem {
  public:
    using QTableWidgetItem::QTableWidgetItem;
    bool operator<(const QTableWidgetItem& other) const override;
    void setData(int role, const QVariant& value) override;
    QTableWidgetItem* clone() const override { return new SortItem(*this); }

  private:
    const detail::SortKey& key() const;
    mutable std::shared_ptr<const detail::SortKey> key_;
};

// ---- Confirmations and fields ----------------------------------------------

// Asks with "Sí" / "No" (and "Cancelar" when `with_cancel`); a destructive
// question starts on "No", and Escape means "No" (or "Cancelar"). Returns
// QMessageBox::Yes, No or Cancel.
QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                bool destructive, bool with_cancel = false);

// Whether the user answered "Sí".
inline bool confirm(QWidget* parent, const QString& title, const QString& text, bool destructive) {
    return ask(parent, title, text, destructive) == QMessageBox::Yes;
}

// Enter in `edit` clicks `button` when it is enabled (a stopped or busy
// action is not started twice).
void enter_runs(QLineEdit* edit, QAbstractButton* button);

}  // namespace ui
