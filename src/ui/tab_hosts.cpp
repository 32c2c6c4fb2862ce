#include "ui/tab_hosts.h"

namespace ui {

HostsTab::HostsTab(QWidget* parent) : QWidget(parent) {}

}  // namespace ui
