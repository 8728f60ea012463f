#pragma once
// What the user reads when a file cannot be opened or an export cannot be written: what is
// wrong with the file or the folder, in the user's words. The engine's own message (the library
// call, its error code) goes to the log only.
#include <QString>

#include <string>

namespace morrowdale {

// The reason a file could not be opened, from the engine's message: "the file is damaged or is
// not MP3 audio".
QString openFailureReason(const std::string& engineMessage);
// The reason an export to `destination` failed: what is wrong with the folder when something is
// ("the folder “…” does not exist"), else the engine's reason without its library detail.
QString exportFailureReason(const QString& destination, const std::string& engineMessage);

} // namespace morrowdale
