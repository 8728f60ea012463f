#pragma once

class QApplication;

namespace morrowdale {

class AppEnvironment;
class KeyRoutingFilter;
class WindowCommands;

// Installs the application-wide key filter over the state and the window's commands, and keeps
// the state's text-field-focus flag in step with the focus (written only when it changes).
KeyRoutingFilter* installKeyRouting(QApplication& app, AppEnvironment& env,
                                    WindowCommands& commands);

} // namespace morrowdale
