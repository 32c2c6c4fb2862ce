#include "ui/tab_connections.h"

namespace ui {

ConnTab::ConnTab(QWidget* parent) : QWidget(parent) {}

}  // namespace ui
