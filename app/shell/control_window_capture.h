#pragma once

#include "control/control_window_host.h"

namespace morrowdale {

// The control port's view of the windows: a PNG of what the user sees. Takes the first visible
// window titled "Morrowdale" in the order the application lists its windows, else the first
// visible window of any title, and captures the sheet shown over it (a window-modal dialog)
// instead when there is one. One per process (`controlWindowCapture`); GUI thread only.
class ControlWindowCapture : public ControlWindowHost {
  public:
    Capture captureWindowPNG() override;
};

ControlWindowCapture& controlWindowCapture();

} // namespace morrowdale
