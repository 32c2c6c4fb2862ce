#pragma once

#include <QWidget>

namespace ui {

class CaptureTab final : public QWidget {
    Q_OBJECT

  public:
    explicit CaptureTab(QWidget* parent = nullptr);
};

}  // namespace ui
