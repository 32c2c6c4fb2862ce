#include "ui/tab_discovery.h"

namespace ui {

DiscoveryTab::DiscoveryTab(QWidget* parent) : QWidget(parent) {}

}  // namespace ui
