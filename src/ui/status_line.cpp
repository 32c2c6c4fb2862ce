#include "ui/status_line.h"

#include <QResizeEvent>
#include <algorithm>

namespace ui {

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::set_full_text(const QString& text) {
    full_text_ = text;
    setToolTip(text);
    refit();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::refit() {
    // One pixel spare: the eliding measures in fractions, the label draws in whole pixels.
    const int room = contentsRect().width() - 2 * margin() - 2 * std::max(indent(), 0) - 1;
    setText(fontMetrics().elidedText(full_text_, mode_, std::max(room, 0)));
}

StatusLine::StatusLine(const QString& object_name, const QString& text, QWidget* parent)
    : QLabel(text, parent) {
    setObjectName(object_name);
    setWordWrap(true);
}

void StatusLine::set_hidden_when_empty(bool hidden) {
    hidden_when_empty_ = hidden;
    if (hidden) setVisible(!text().isEmpty());
}

QString StatusLine::color_of(Tone tone) {
    switch (tone) {
        case Tone::plain:
            return {};
        case Tone::live:
        case Tone::error:
            return "#E74C3C";
        case Tone::warning:
            return "#E67E22";
        case Tone::done:
            return "#27AE60";
    }
    return {};
}

void StatusLine::show(const QString& text, Tone tone) {
    setText(text);
    const QString color = color_of(tone);
    const QString sheet = color.isEmpty() ? QString() : QString("color: %1;").arg(color);
    // A new sheet re-polishes the label: not on every progress tick.
    if (styleSheet() != sheet) setStyleSheet(sheet);
    if (hidden_when_empty_) setVisible(!text.isEmpty());
}

}  // namespace ui
