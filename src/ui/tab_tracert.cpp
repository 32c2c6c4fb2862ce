#include "ui/tab_tracert.h"

namespace ui {

TracertTab::TracertTab(QWidget* parent) : QWidget(parent) {}

}  // namespace ui
