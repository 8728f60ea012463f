#pragma once

#include <QString>

#include <cstdint>

namespace morrowdale {

// The discovery file "control.json" through which clients find the control port: {"port",
// "pid", "app", "protocol": "jsonrpc-2.0-lines"}, in the folder "Quillbarrow" of the user's
// application-support folder. The folder is kept at mode 0700 and the file is written with mode
// 0600, atomically (a new file renamed over the old), so a client never reads half a file and
// no other user reads or replaces it. Every failure is silent: the server runs without the file.
namespace control_discovery {

QString filePath();
// Writes the file for this process; false when it could not (the folder is refused when it is
// a symbolic link or not ours).
bool write(uint16_t port);
// Removes the file only when it names this process.
void removeIfOurs();

} // namespace control_discovery

} // namespace morrowdale
