#pragma once

#include <QLabel>
#include <QString>

namespace ui {

// How a status line colours its text.
enum class Tone {
    plain,    // the window's own colour
    live,     // something is running that the user should not forget (red)
    warning,  // it goes on, but not as asked (orange)
    error,    // it failed (red)
    done,     // it ended well (green)
};

// The one line under a tool that says what it is doing and how it ended.
class StatusLine final : public QLabel {
    Q_OBJECT

  public:
    explicit StatusLine(const QString& object_name, const QString& text = {},
                        QWidget* parent = nullptr);

    // An empty line takes no room (it leaves no band above a table).
    void set_hidden_when_empty(bool hidden);

    void show(const QString& text, Tone tone = Tone::plain);
    using QLabel::show;

    static QString color_of(Tone tone);

  private:
    bool hidden_when_empty_ = false;
};

// A one-line label that shows as much of its text as fits, cut with "…" (at
// the end, or in the middle for a file name), with the whole text in its
// tooltip. It takes whatever room is left; its text never asks for more.
class ElidedLabel final : public QLabel {
  public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);
    void set_full_text(const QString& text);
    QString full_text() const { return full_text_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void refit();
    QString full_text_;
    Qt::TextElideMode mode_;
};

}  // namespace ui
