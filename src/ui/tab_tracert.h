#pragma once

#include <QWidget>

namespace ui {

class TracertTab final : public QWidget {
    Q_OBJECT

  public:
    explicit TracertTab(QWidget* parent = nullptr);
};

}  // namespace ui
