#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <vector>

#include "support/qt_app.h"

namespace qvtest {

struct ShownBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Answers every message box the moment it opens (the chosen button for
// questions, OK otherwise) and remembers what it showed: no box ever waits for
// a person.
class BoxWatcher final {
  public:
    explicit BoxWatcher(QMessageBox::StandardButton answer = QMessageBox::Yes) : answer_(answer) {
        qt_app();
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    void answer(QMessageBox::StandardButton a) { answer_ = a; }
    const std::vector<ShownBox>& boxes() const { return boxes_; }
    void clear() { boxes_.clear(); }

  private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        boxes_.push_back({box->icon(), box->windowTitle(), box->text()});
        QAbstractButton* b = box->button(answer_);
        if (b == nullptr) b = box->button(QMessageBox::Ok);
        if (b != nullptr) b->click();
    }

    QTimer timer_;
    QMessageBox::StandardButton answer_;
    std::vector<ShownBox> boxes_;
};

}  // namespace qvtest
