/*
 * Keeps a number of seconds and its text in step: commit parses the text into the value, and
 * setSeconds formats the value into the text.
 */
#include "waveform/time_field.h"

#include "theme/app_style.h"
#include "waveform/time_format.h"

namespace morrowdale::waveform {

TimeField::TimeField(const QString& prompt, int width, QWidget* parent) : QLineEdit(parent) {
    setPlaceholderText(prompt);
    setFixedWidth(width);
    setFont(fonts::mono(fonts::caption()));
    setToolTip(u"Minutes:seconds.milliseconds, or plain seconds. Paste a timecode copied from the "
               "transport."_qs);
    setText(formatFieldSeconds(seconds_));
    connect(this, &QLineEdit::returnPressed, this, &TimeField::commit);
}

void TimeField::setSeconds(double seconds) {
    seconds_ = seconds;
    if (!hasFocus()) setText(formatFieldSeconds(seconds_));
}

void TimeField::commit() {
    if (const auto parsed = parseFieldSeconds(text())) {
        // Negative input is clamped before it is stored and emitted.
        seconds_ = *parsed >= 0 ? *parsed : 0.0;
        emit secondsEdited(seconds_);
    }
    // Runs on both paths: "90" becomes "1:30.000", while unreadable text gives way to the kept
    // value.
    setText(formatFieldSeconds(seconds_));
}

void TimeField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    commit();
}

} // namespace morrowdale::waveform
