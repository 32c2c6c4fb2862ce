#pragma once

#include <QWidget>

namespace ui {

class ConnTab final : public QWidget {
    Q_OBJECT

  public:
    explicit ConnTab(QWidget* parent = nullptr);
};

}  // namespace ui
