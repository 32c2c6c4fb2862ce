#include "ui/tab_capture.h"

#include <QSplitter>
#include <QVBoxLayout>

#include "core/scanner.h"

namespace ui {

CaptureTab::CaptureTab(QWidget* parent) : QWidget(parent) {
    // Read once, from the system's own tables, for both tools.
    const auto ifaces = core::scanner::get_local_interfaces();
    capture_ = new CapturePane(ifaces);
    promisc_ = new PromiscPane(ifaces);
    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(capture_);
    splitter->addWidget(promisc_);
    splitter->setSizes({600, 350});
    layout->addWidget(splitter);
}

}  // namespace ui
