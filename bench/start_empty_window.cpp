// The yardstick for start-up: an empty Qt Widgets window, shown. With
// QV_EXIT_ON_SHOW=1 it ends right after its first paint, as quorvel does.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {
class Window : public QWidget {
  protected:
    void paintEvent(QPaintEvent* e) override {
        QWidget::paintEvent(e);
        if (!qEnvironmentVariableIsEmpty("QV_EXIT_ON_SHOW"))
            QTimer::singleShot(0, [] {
                std::fflush(nullptr);
                std::_Exit(0);
            });
    }
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window w;
    w.resize(1280, 800);
    w.show();
    return app.exec();
}
