#pragma once

#include <QString>

#include "core/scanner/history.h"

class QDialog;
class QTableWidget;
class QWidget;

// How the Discovery tab shows what changed since the previous sweep of a
// network, and the "Historial" window of every host seen there.
namespace ui {

// The "Cambio" cell of a host: "Nuevo", "Ya no responde",
// "⚠ MAC cambió: antes AA:BB:CC:DD:EE:FF", or empty text.
QString change_text(const core::scanner::HostDiff& d);

// Marks row `row` of `table` by its change: the "Cambio" cell in column
// `change_col`; a gone host's row grey and in italics, a changed MAC's row
// red and bold.
void mark_change(QTableWidget* table, int row, int change_col, const core::scanner::HostDiff& d);

// "Desde el barrido anterior: 2 nuevos, 1 ya no responde, 1 con MAC cambiada."
QString changes_summary(const std::vector<core::scanner::HostDiff>& diff);

// A window (not modal, deleted when closed) listing every host seen on the
// network with when it was first and last seen.
QDialog* make_history_dialog(QWidget* parent, const core::scanner::NetworkHistory& history);

}  // namespace ui
