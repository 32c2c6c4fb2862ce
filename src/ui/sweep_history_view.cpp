#include "ui/sweep_history_view.h"

#include <QDateTime>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/helpers.h"
#include "ui/table_kit.h"

namespace ui {

namespace sc = core::scanner;

namespace {

const char* const kNewColor = "#2ECC71";
const char* const kGoneColor = "#5D6D7E";
const char* const kMacChangedColor = "#FF5555";
const char* const kMacChangedBackground = "#4A1010";

QString local_time(int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy-MM-dd HH:mm:ss");
}

}  // namespace

QString change_text(const sc::HostDiff& d) {
    switch (d.change) {
        case sc::HostChange::added:
            return "Nuevo";
        case sc::HostChange::gone:
            return "Ya no responde";
        case sc::HostChange::mac_changed:
            return QString("⚠ MAC cambió: antes %1").arg(qs(d.previous_mac));
        case sc::HostChange::same:
            break;
    }
    return {};
}

void mark_change(QTableWidget* table, int row, int change_col, const sc::HostDiff& d) {
    QTableWidgetItem* cell = table->item(row, change_col);
    if (!cell) {
        cell = new SortItem;
        table->setItem(row, change_col, cell);
    }
    cell->setText(change_text(d));
    cell->setToolTip(d.change == sc::HostChange::mac_changed
                         ? "Otro equipo responde con esta IP: un equipo sustituido o un "
                           "ataque de ARP spoofing."
                         : QString());
    if (d.change == sc::HostChange::added) cell->setForeground(QColor(kNewColor));
    if (d.change != sc::HostChange::gone && d.change != sc::HostChange::mac_changed) return;
    for (int c = 0; c < table->columnCount(); ++c) {
        QTableWidgetItem* item = table->item(row, c);
        if (!item) continue;
        QFont font = item->font();
        if (d.change == sc::HostChange::gone) {
            item->setData(kTrailingRole, true);
            item->setForeground(QColor(kGoneColor));
            font.setItalic(true);
        } else {
            item->setForeground(QColor(kMacChangedColor));
            item->setBackground(QColor(kMacChangedBackground));
            font.setBold(true);
        }
        item->setFont(font);
    }
}

QString changes_summary(const std::vector<sc::HostDiff>& diff) {
    int added = 0, gone = 0, changed = 0;
    for (const sc::HostDiff& d : diff) {
        added += d.change == sc::HostChange::added;
        gone += d.change == sc::HostChange::gone;
        changed += d.change == sc::HostChange::mac_changed;
    }
    if (!added && !gone && !changed) return "Sin cambios desde el barrido anterior.";
    return QString("Desde el barrido anterior: %1 %2, %3 %4, %5 con MAC cambiada.")
        .arg(added)
        .arg(added == 1 ? "nuevo" : "nuevos")
        .arg(gone)
        .arg(gone == 1 ? "ya no responde" : "ya no responden")
        .arg(changed);
}

QDialog* make_history_dialog(QWidget* parent, const sc::NetworkHistory& history) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName("history_dialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QString("Historial de %1").arg(qs(history.network)));
    dialog->resize(860, 420);
    auto* layout = new QVBoxLayout(dialog);
    QString head = history.last_sweep_time
                       ? QString("%1 hosts vistos en %2; último barrido: %3.")
                             .arg(history.hosts.size())
                             .arg(qs(history.network), local_time(*history.last_sweep_time))
                       : QString("Aún no hay barridos guardados de %1.").arg(qs(history.network));
    if (!history.warning.empty()) head += " " + qs(history.warning);
    auto* label = new QLabel(head);
    label->setObjectName("history_label");
    label->setWordWrap(true);
    layout->addWidget(label);
    const QStringList headers = {"IP",          "MAC",        "Hostname",      "Vendor",
                                 "Primera vez", "Última vez", "MAC anteriores"};
    auto* table = new QTableWidget(int(history.hosts.size()), int(headers.size()));
    table->setObjectName("history_table");
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    for (int r = 0; r < table->rowCount(); ++r) {
        const sc::HostHistory& h = history.hosts[size_t(r)];
        QStringList macs;
        for (const std::string& m : h.previous_macs) macs << qs(m);
        const QStringList cells = {
            qs(h.last.ip),     qs(h.last.mac),           qs(h.last.hostname),
            qs(h.last.vendor), local_time(h.first_seen), local_time(h.last_seen),
            macs.join(", ")};
        for (int c = 0; c < cells.size(); ++c) table->setItem(r, c, new SortItem(cells[c]));
        if (!macs.isEmpty())
            for (int c = 0; c < cells.size(); ++c)
                table->item(r, c)->setForeground(QColor(kMacChangedColor));
    }
    table->setSortingEnabled(true);
    table->sortByColumn(0, Qt::AscendingOrder);
    install_table_menu(table, "historial");
    layout->addWidget(table, 1);
    return dialog;
}

}  // namespace ui
