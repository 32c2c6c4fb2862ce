#include "ui/table_kit.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QSet>
#include <QTableView>
#include <QTableWidget>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "ui/file_dialogs.h"

namespace ui {

namespace {

// ---- What the view shows -----------------------------------------------------

const QTableView* as_table(const QAbstractItemView& view) {
    return qobject_cast<const QTableView*>(&view);
}

// Logical columns (or rows) in the order the user sees them, hidden ones left out.
std::vector<int> shown_sections(const QAbstractItemView& view, Qt::Orientation orientation) {
    std::vector<int> out;
    const QAbstractItemModel* model = view.model();
    if (model == nullptr) return out;
    const QTableView* table = as_table(view);
    const bool columns = orientation == Qt::Horizontal;
    const QHeaderView* header =
        table ? (columns ? table->horizontalHeader() : table->verticalHeader()) : nullptr;
    const int n = columns ? model->columnCount() : model->rowCount();
    for (int visual = 0; visual < n; ++visual) {
        const int logical = header ? header->logicalIndex(visual) : visual;
        if (logical < 0) continue;
        if (header && header->isSectionHidden(logical)) continue;
        out.push_back(logical);
    }
    return out;
}

QString cell_text(const QAbstractItemModel& model, int row, int column) {
    return model.data(model.index(row, column), Qt::DisplayRole).toString();
}

// C0 controls, DEL and the C1 controls.
bool is_control(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

// `s` without its control characters, but those in `keep`.
QString without_controls(const QString& s, QStringView keep) {
    auto dropped = [keep](QChar c) { return is_control(c) && !keep.contains(c); };
    if (std::none_of(s.begin(), s.end(), dropped)) return s;
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if (!dropped(c)) out += c;
    return out;
}

bool is_digit(QChar c) {
    return c >= '0' && c <= '9';
}

// "-1", "+5", "12.5", "0,25": a value a spreadsheet reads as the number it
// is, with nothing it could evaluate.
bool is_plain_number(QStringView s) {
    qsizetype i = (s.startsWith('-') || s.startsWith('+')) ? 1 : 0;
    const qsizetype digits_from = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == digits_from) return false;
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        const qsizetype fraction_from = ++i;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i == fraction_from) return false;
    }
    return i == s.size();
}

// A cell that a spreadsheet opening the file would take for a formula: a
// host name or rule name such as "@FirewallAPI.dll,-28502" or "=cmd|...".
// Plain numbers stay numbers, so a column of them still sums and sorts.
bool reads_as_formula(const QString& s) {
    if (s.isEmpty()) return false;
    const QChar first = s.front();
    if (first == '\t' || first == '\r') return true;
    if (first != '=' && first != '+' && first != '-' && first != '@') return false;
    return !is_plain_number(s);
}

QString csv_field(const QString& cell, QChar separator) {
    QString s = without_controls(cell, u"\t\r\n");
    if (reads_as_formula(s)) s.prepend('\'');
    const bool quote =
        s.contains(separator) || s.contains('"') || s.contains('\r') || s.contains('\n');
    if (!quote) return s;
    s.replace('"', "\"\"");
    return '"' + s + '"';
}

QString csv_line(const QStringList& fields, QChar separator) {
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString& f : fields) quoted << csv_field(f, separator);
    return quoted.join(separator) + "\r\n";
}

// The columns' titles in a file: a section's export title where it has one,
// and no title twice, so that a spreadsheet or a script can name each column.
QStringList export_titles(const QAbstractItemModel& model, const std::vector<int>& columns) {
    QStringList titles;
    for (int column : columns) {
        const QString own = model.headerData(column, Qt::Horizontal, kExportTitleRole).toString();
        titles << (own.isEmpty() ? model.headerData(column, Qt::Horizontal).toString() : own);
    }
    QSet<QString> taken(titles.begin(), titles.end());
    QSet<QString> seen;
    for (QString& title : titles) {
        if (!seen.contains(title)) {
            seen.insert(title);
            continue;
        }
        QString unique;
        for (int n = 2; taken.contains(unique = QString("%1 (%2)").arg(title).arg(n)); ++n) {
        }
        taken.insert(unique);
        seen.insert(unique);
        title = unique;
    }
    return titles;
}

const QString kSemicolonCsv = QStringLiteral("CSV separado por ; (*.csv)");
const QString kCommaCsv = QStringLiteral("CSV separado por , (*.csv)");

void export_csv(QAbstractItemView* view, const QString& base_name) {
    const QString suggested =
        QDir::home().filePath((base_name.isEmpty() ? "tabla" : base_name) + ".csv");
    QString type = default_csv_separator() == ';' ? kSemicolonCsv : kCommaCsv;
    QString path = ask_save_file(view, FileKind::csv, "Exportar CSV", suggested,
                                 kSemicolonCsv + ";;" + kCommaCsv, &type);
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += ".csv";
    const QChar separator = type == kCommaCsv       ? ','
                            : type == kSemicolonCsv ? ';'
                                                    : default_csv_separator();
    const QString error = write_csv(path, *view, separator);
    if (!error.isEmpty()) QMessageBox::warning(view, "Exportar CSV", error);
}

// The view's two actions, made once and kept as its children so that a menu,
// a shortcut and the tests all reach the same ones.
struct TableActions {
    QAction* copy;
    QAction* export_csv;
};

TableActions table_actions(QAbstractItemView* view, const QString& base_name) {
    auto* copy = view->findChild<QAction*>("table_copy", Qt::FindDirectChildrenOnly);
    auto* csv = view->findChild<QAction*>("table_export_csv", Qt::FindDirectChildrenOnly);
    if (copy == nullptr) {
        copy = new QAction("Copiar", view);
        copy->setObjectName("table_copy");
        QObject::connect(copy, &QAction::triggered, view, [view] {
            QGuiApplication::clipboard()->setText(selected_rows_text(*view));
        });
    }
    if (csv == nullptr) {
        csv = new QAction("Exportar CSV…", view);
        csv->setObjectName("table_export_csv");
        QObject::connect(csv, &QAction::triggered, view,
                         [view, base_name] { export_csv(view, base_name); });
    }
    return {copy, csv};
}

}  // namespace

// ---- Sort keys ---------------------------------------------------------------

namespace detail {

// Lower groups sort first.
enum Group { kNumber, kIpv4, kIpv6, kText, kPlaceholder, kEmpty };

struct SortKey {
    int group = kEmpty;
    QByteArray bytes;   // addresses, big-endian
    double number = 0;  // value (in base units), or port
    QString text;       // what follows, or the whole text
};

}  // namespace detail

namespace {

using detail::SortKey;
using enum detail::Group;

int compare_keys(const SortKey& a, const SortKey& b) {
    if (a.group != b.group) return a.group < b.group ? -1 : 1;
    if (a.bytes != b.bytes) return a.bytes < b.bytes ? -1 : 1;
    if (a.number != b.number) return a.number < b.number ? -1 : 1;
    return QString::compare(a.text, b.text, Qt::CaseInsensitive);
}

int hex_value(QChar c) {
    if (c >= '0' && c <= '9') return c.unicode() - '0';
    if (c >= 'a' && c <= 'f') return c.unicode() - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c.unicode() - 'A' + 10;
    return -1;
}

// "a.b.c.d" at the start of `t`; the length read, or 0.
qsizetype read_ipv4(QStringView t, std::array<uchar, 4>& out) {
    qsizetype i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= t.size() || t[i] != '.') return 0;
            ++i;
        }
        int value = 0;
        int digits = 0;
        while (i < t.size() && is_digit(t[i]) && digits < 4) {
            value = value * 10 + (t[i].unicode() - '0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || value > 255) return 0;
        out[part] = static_cast<uchar>(value);
    }
    if (i < t.size() && (is_digit(t[i]) || t[i] == '.')) return 0;
    return i;
}

// A whole IPv6 address (no brackets, no zone) into 16 bytes.
bool read_ipv6(QStringView t, std::array<uchar, 16>& out) {
    out.fill(0);
    std::vector<quint16> head;
    std::vector<quint16> tail;
    const qsizetype gap = t.indexOf(QLatin1String("::"));
    if (gap >= 0 && t.indexOf(QLatin1String("::"), gap + 1) >= 0) return false;

    auto parse_side = [](QStringView side, std::vector<quint16>& groups, bool last) {
        if (side.isEmpty()) return true;
        const auto parts = side.split(':');
        for (qsizetype k = 0; k < parts.size(); ++k) {
            const QStringView p = parts[k];
            if (last && k == parts.size() - 1 && p.contains('.')) {
                std::array<uchar, 4> v4{};
                if (read_ipv4(p, v4) != p.size()) return false;
                groups.push_back(static_cast<quint16>(v4[0] << 8 | v4[1]));
                groups.push_back(static_cast<quint16>(v4[2] << 8 | v4[3]));
                continue;
            }
            if (p.isEmpty() || p.size() > 4) return false;
            quint16 value = 0;
            for (QChar c : p) {
                const int h = hex_value(c);
                if (h < 0) return false;
                value = static_cast<quint16>(value << 4 | h);
            }
            groups.push_back(value);
        }
        return true;
    };

    if (gap >= 0) {
        if (!parse_side(t.left(gap), head, false) || !parse_side(t.mid(gap + 2), tail, true))
            return false;
        if (head.size() + tail.size() > 7) return false;
    } else {
        if (!parse_side(t, head, true) || head.size() != 8) return false;
    }
    std::vector<quint16> groups = head;
    groups.resize(8 - tail.size(), 0);
    groups.insert(groups.end(), tail.begin(), tail.end());
    for (int g = 0; g < 8; ++g) {
        out[2 * g] = static_cast<uchar>(groups[g] >> 8);
        out[2 * g + 1] = static_cast<uchar>(groups[g] & 0xff);
    }
    return true;
}

// ":443" after an address; -1 when there is none.
double read_port(QStringView rest, QStringView* after) {
    *after = rest;
    if (rest.size() < 2 || rest[0] != ':' || !is_digit(rest[1])) return -1;
    qsizetype i = 1;
    double port = 0;
    while (i < rest.size() && is_digit(rest[i])) port = port * 10 + (rest[i++].unicode() - '0');
    *after = rest.mid(i);
    return port;
}

// "aa:bb:cc:dd:ee:ff", "aa-bb-…" or "aabb.ccdd.eeff": its twelve hex digits.
bool read_mac(QStringView t, QString& hex) {
    hex.clear();
    if (t.size() == 17) {
        const QChar sep = t[2];
        if (sep != ':' && sep != '-') return false;
        for (int i = 0; i < 17; ++i) {
            if (i % 3 == 2) {
                if (t[i] != sep) return false;
            } else if (hex_value(t[i]) < 0) {
                return false;
            } else {
                hex += t[i].toLower();
            }
        }
        return true;
    }
    if (t.size() == 14) {
        for (int i = 0; i < 14; ++i) {
            if (i % 5 == 4) {
                if (t[i] != '.') return false;
            } else if (hex_value(t[i]) < 0) {
                return false;
            } else {
                hex += t[i].toLower();
            }
        }
        return true;
    }
    return false;
}

// The factor to the unit's base (seconds, bytes); 1 for anything else.
double unit_factor(const QString& unit) {
    static const std::array<std::pair<const char*, double>, 11> kUnits{{
        {"ns", 1e-9},
        {"us", 1e-6},
        {"µs", 1e-6},
        {"ms", 1e-3},
        {"s", 1},
        {"b", 1},
        {"kb", 1024.0},
        {"kib", 1024.0},
        {"mb", 1024.0 * 1024},
        {"mib", 1024.0 * 1024},
        {"gb", 1024.0 * 1024 * 1024},
    }};
    const QString u = unit.toLower();
    for (const auto& [name, factor] : kUnits) {
        if (u == QString::fromUtf8(name)) return factor;
    }
    return 1;
}

// "<1 ms", "12.3 ms", "-5", "1500 B", "80/tcp": value and what follows.
bool read_number(QStringView t, double& value, QString& rest) {
    qsizetype i = 0;
    int bound = 0;  // -1 for "<", +1 for ">"
    if (i < t.size() && (t[i] == '<' || t[i] == QChar(0x2264))) bound = -1, ++i;
    if (i < t.size() && (t[i] == '>' || t[i] == QChar(0x2265))) bound = 1, ++i;
    while (i < t.size() && t[i].isSpace()) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    if (i >= t.size() || !is_digit(t[i])) return false;
    double v = 0;
    while (i < t.size() && is_digit(t[i])) v = v * 10 + (t[i++].unicode() - '0');
    if (i + 1 < t.size() && (t[i] == '.' || t[i] == ',') && is_digit(t[i + 1])) {
        ++i;
        double scale = 0.1;
        while (i < t.size() && is_digit(t[i])) {
            v += scale * (t[i++].unicode() - '0');
            scale /= 10;
        }
    }
    while (i < t.size() && t[i].isSpace()) ++i;
    qsizetype unit_end = i;
    while (unit_end < t.size() && (t[unit_end].isLetter() || t[unit_end] == QChar(0xB5)))
        ++unit_end;
    const QString unit = t.mid(i, unit_end - i).toString();
    v *= unit_factor(unit);
    if (negative) v = -v;
    if (bound < 0) v = std::nextafter(v, -std::numeric_limits<double>::infinity());
    if (bound > 0) v = std::nextafter(v, std::numeric_limits<double>::infinity());
    value = v;
    rest = t.mid(i).toString();
    return true;
}

bool is_placeholder(QStringView t) {
    if (t == QLatin1String("N/A") || t == QLatin1String("n/a") || t == QString(QChar(0x2014)))
        return true;
    return std::all_of(t.begin(), t.end(), [](QChar c) {
        return c == '*' || c == '-' || c == '?' || c == ':' || c.isSpace();
    });
}

SortKey make_key(const QString& text) {
    SortKey key;
    const QStringView t = QStringView(text).trimmed();
    if (t.isEmpty()) return key;
    if (is_placeholder(t)) {
        key.group = kPlaceholder;
        key.text = t.toString();
        return key;
    }

    std::array<uchar, 4> v4{};
    if (const qsizetype n = read_ipv4(t, v4); n > 0) {
        QStringView after;
        key.group = kIpv4;
        key.bytes = QByteArray(reinterpret_cast<const char*>(v4.data()), 4);
        key.number = read_port(t.mid(n), &after);
        key.text = after.toString();
        return key;
    }

    QString mac;
    if (read_mac(t, mac)) {
        key.group = kText;
        key.text = mac;
        return key;
    }

    if (t.contains(':')) {
        QStringView address = t;
        QStringView after;
        double port = -1;
        if (t.startsWith('[')) {
            const qsizetype close = t.indexOf(']');
            if (close > 0) {
                address = t.mid(1, close - 1);
                port = read_port(t.mid(close + 1), &after);
            }
        }
        if (const qsizetype zone = address.indexOf('%'); zone >= 0) address = address.left(zone);
        std::array<uchar, 16> v6{};
        if (read_ipv6(address, v6)) {
            key.group = kIpv6;
            key.bytes = QByteArray(reinterpret_cast<const char*>(v6.data()), 16);
            key.number = port;
            key.text = after.toString();
            return key;
        }
    }

    if (read_number(t, key.number, key.text)) {
        key.group = kNumber;
        return key;
    }
    key.group = kText;
    key.text = t.toString();
    return key;
}

}  // namespace

// ---- Copy and export -----------------------------------------------------------

QString selected_rows_text(const QAbstractItemView& view) {
    const QAbstractItemModel* model = view.model();
    const QItemSelectionModel* selection = view.selectionModel();
    if (model == nullptr || selection == nullptr) return {};
    std::set<int> picked;
    for (const QModelIndex& index : selection->selectedIndexes()) picked.insert(index.row());
    const std::vector<int> columns = shown_sections(view, Qt::Horizontal);
    QString out;
    for (int row : shown_sections(view, Qt::Vertical)) {
        if (!picked.contains(row)) continue;
        QStringList cells;
        for (int column : columns) {
            QString cell = cell_text(*model, row, column);
            // A tab or line break inside a cell would shift the pasted columns.
            cell.replace('\t', ' ').replace("\r\n", " ").replace('\n', ' ').replace('\r', ' ');
            cells << without_controls(cell, {});
        }
        out += cells.join('\t') + '\n';
    }
    return out;
}

QChar default_csv_separator() {
    return QLocale().decimalPoint() == QLatin1String(",") ? ';' : ',';
}

QByteArray table_csv(const QAbstractItemView& view, QChar separator) {
    const QAbstractItemModel* model = view.model();
    if (model == nullptr) return {};
    const std::vector<int> columns = shown_sections(view, Qt::Horizontal);
    QString out = csv_line(export_titles(*model, columns), separator);
    for (int row : shown_sections(view, Qt::Vertical)) {
        QStringList cells;
        for (int column : columns) cells << cell_text(*model, row, column);
        out += csv_line(cells, separator);
    }
    return out.toUtf8();
}

namespace {

// Asks the system to put the file's bytes on the disk, where a full disk or a
// failing device may show only now (a network or copy-on-write file system):
// empty when done. A file that cannot be synced (EINVAL) is no error. Windows
// reports a full disk at the write itself.
QString sync_error(int fd) {
#ifndef _WIN32
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP)
        return QString::fromLocal8Bit(std::strerror(errno));
#else
    (void)fd;
#endif
    return {};
}

QString write_failed(const QString& path, const QString& reason, bool existed) {
    QString text = QString("No se pudo escribir %1 (%2).").arg(path, reason);
    if (existed) text += " El archivo anterior queda como estaba.";
    return text;
}

}  // namespace

QString write_csv(const QString& path, const QAbstractItemView& view, QChar separator) {
    const bool existed = QFileInfo::exists(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString("No se pudo crear %1 (%2).").arg(path, file.errorString());
    const QByteArray data = "\xEF\xBB\xBF" + table_csv(view, separator);
    // commit() replaces the old file even when the last buffered bytes failed
    // to reach it (a full disk): every byte is written and synced first, and
    // on any error the new file is dropped and the old one stays.
    QString reason;
    if (file.write(data) != data.size() || !file.flush() || file.error() != QFileDevice::NoError)
        reason = file.errorString();
    else
        reason = sync_error(file.handle());
    if (!reason.isEmpty()) {
        file.cancelWriting();
        return write_failed(path, reason, existed);
    }
    if (!file.commit()) return write_failed(path, file.errorString(), existed);
    return {};
}

void add_table_actions(QMenu& menu, QAbstractItemView* view, const QString& base_name) {
    const TableActions actions = table_actions(view, base_name);
    const QItemSelectionModel* selection = view->selectionModel();
    actions.copy->setEnabled(selection != nullptr && selection->hasSelection());
    menu.addAction(actions.copy);
    menu.addAction(actions.export_csv);
}

void install_table_menu(QAbstractItemView* view, const QString& base_name, MenuFiller extra) {
    const TableActions actions = table_actions(view, base_name);
    actions.copy->setShortcut(QKeySequence::Copy);
    actions.copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    view->addAction(actions.copy);

    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::disconnect(view, &QWidget::customContextMenuRequested, nullptr, nullptr);
    QObject::connect(view, &QWidget::customContextMenuRequested, view,
                     [view, base_name, extra](const QPoint& pos) {
                         QMenu menu(view);
                         if (extra) extra(menu, pos);
                         if (!menu.isEmpty()) menu.addSeparator();
                         add_table_actions(menu, view, base_name);
                         menu.exec(view->viewport()->mapToGlobal(pos));
                     });
}

// ---- Sorting by meaning ----------------------------------------------------------

int compare_by_meaning(const QString& a, const QString& b) {
    return compare_keys(make_key(a), make_key(b));
}

bool SortItem::operator<(const QTableWidgetItem& other) const {
    // A trailing row stays after the others in either order.
    const bool trails = data(kTrailingRole).toBool(),
               other_trails = other.data(kTrailingRole).toBool();
    if (trails != other_trails) {
        const QTableWidget* view = tableWidget();
        const bool descending =
            view && view->horizontalHeader()->sortIndicatorOrder() == Qt::DescendingOrder;
        return trails == descending;
    }
    const QVariant mine = data(kSortKeyRole);
    const QVariant theirs = other.data(kSortKeyRole);
    if (mine.isValid() && theirs.isValid()) {
        const QPartialOrdering order = QVariant::compare(mine, theirs);
        if (order == QPartialOrdering::Less) return true;
        if (order == QPartialOrdering::Greater || order == QPartialOrdering::Equivalent)
            return false;
    }
    if (const auto* sortable = dynamic_cast<const SortItem*>(&other))
        return compare_keys(key(), sortable->key()) < 0;
    return compare_keys(key(), make_key(other.text())) < 0;
}

void SortItem::setData(int role, const QVariant& value) {
    key_.reset();
    QTableWidgetItem::setData(role, value);
}

const detail::SortKey& SortItem::key() const {
    if (!key_) key_ = std::make_shared<const detail::SortKey>(make_key(text()));
    return *key_;
}

// ---- Confirmations and fields ------------------------------------------------------

QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                bool destructive, bool with_cancel) {
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (with_cancel) buttons |= QMessageBox::Cancel;
    QMessageBox box(QMessageBox::Question, title, text, buttons, parent);
    box.button(QMessageBox::Yes)->setText("Sí");
    box.button(QMessageBox::No)->setText("No");
    if (with_cancel) box.button(QMessageBox::Cancel)->setText("Cancelar");
    box.setDefaultButton(destructive ? QMessageBox::No : QMessageBox::Yes);
    box.setEscapeButton(with_cancel ? QMessageBox::Cancel : QMessageBox::No);
    const int answer = box.exec();
    if (answer == QMessageBox::Yes || answer == QMessageBox::Cancel) {
        return static_cast<QMessageBox::StandardButton>(answer);
    }
    return QMessageBox::No;
}

void enter_runs(QLineEdit* edit, QAbstractButton* button) {
    QObject::connect(edit, &QLineEdit::returnPressed, button, [button] {
        if (button->isEnabled()) button->click();
    });
}

}  // namespace ui
