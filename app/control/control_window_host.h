#pragma once

#include <QByteArray>
#include <QString>

namespace morrowdale {

// What the control port needs of the application's windows, implemented by the shell so the
// control code stays free of widgets. Called on the GUI thread only.
class ControlWindowHost {
  public:
    // A PNG of what the user sees: the main window (titled "Morrowdale"), or the sheet shown over
    // it, else the first visible window. On failure `png` is empty and `error` holds the
    // message ("No visible window.", "Could not capture the window.", "PNG encoding failed.").
    struct Capture {
        QByteArray png;
        QString error;
    };
    virtual Capture captureWindowPNG() = 0;

  protected:
    ~ControlWindowHost() = default;
};

} // namespace morrowdale
