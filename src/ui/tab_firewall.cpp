#include "ui/tab_firewall.h"

namespace ui {

FirewallTab::FirewallTab(QWidget* parent) : QWidget(parent) {}

}  // namespace ui
