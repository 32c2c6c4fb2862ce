#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>

#include "support/qt_app.h"

namespace qvtest {

// Hands the first modal dialog that opens to `handle` (which may read it,
// fill it and accept it), then closes it as Escape does if it is still open:
// nothing waits for a person.
class OnModalDialog final {
  public:
    explicit OnModalDialog(std::function<void(QDialog&)> handle) : handle_(std::move(handle)) {
        qt_app();
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible()) return;
            timer_.stop();
            handle_(*dialog);
            handled = true;
            if (dialog->isVisible()) dialog->reject();
        });
        timer_.start();
    }
    bool handled = false;

  private:
    std::function<void(QDialog&)> handle_;
    QTimer timer_;
};

}  // namespace qvtest
