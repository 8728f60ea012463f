#pragma once

#include <QLineEdit>

namespace morrowdale::waveform {

// An entry field bound to a time in seconds. It shows "m:ss.mmm", accepts plain seconds, m:s and
// h:m:s (a timecode copied from the transport pastes in), and writes the parsed value back on
// Return or when it loses focus; text that does not parse is replaced by the unchanged value, a
// negative time is stored as 0. While it has focus, a change of the value from outside leaves the
// user's text alone.
class TimeField : public QLineEdit {
    Q_OBJECT

  public:
    TimeField(const QString& prompt, int width, QWidget* parent = nullptr);

    double seconds() const { return seconds_; }
    // From outside (the bound value changed).
    void setSeconds(double seconds);
    // Parses the text, stores the value and shows it formatted again.
    void commit();

  signals:
    // The user committed a new value.
    void secondsEdited(double seconds);

  protected:
    void focusOutEvent(QFocusEvent* event) override;

  private:
    double seconds_ = 0.0;
};

} // namespace morrowdale::waveform
