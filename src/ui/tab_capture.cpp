#include "ui/tab_capture.h"

namespace ui {

CaptureTab::CaptureTab(QWidget* parent) : QWidget(parent) {}

}  // namespace ui
