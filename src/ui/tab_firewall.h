#pragma once

#include <QWidget>

namespace ui {

class FirewallTab final : public QWidget {
    Q_OBJECT

  public:
    explicit FirewallTab(QWidget* parent = nullptr);
};

}  // namespace ui
