#pragma once

#include <QWidget>

namespace ui {

class DiscoveryTab final : public QWidget {
    Q_OBJECT

  public:
    explicit DiscoveryTab(QWidget* parent = nullptr);
};

}  // namespace ui
