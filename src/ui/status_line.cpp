#include "ui/status_line.h"

namespace ui {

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
