#pragma once

#include <QWidget>

namespace ui {

class HostsTab final : public QWidget {
    Q_OBJECT

  public:
    explicit HostsTab(QWidget* parent = nullptr);
};

}  // namespace ui
