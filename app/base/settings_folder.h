#pragma once

#include "base/result.h"

#include <QString>

namespace morrowdale {

// The folder the preferences file lives in, made one only the user can change before any setting
// is read or written. QSettings replaces its file by a rename and follows a link at the file's
// name, so a folder others may write to (left 1777, say) would let another user's link steer
// the next save of the settings into any file the user may write. A folder of the user's own
// loses the write bits of others and its sticky bit; then an entry of the settings file's names
// that another user planted there (a link, a file) is removed, and so is anything at those names
// that is no regular file or link of the user's. A folder that is not the user's, or is reached
// through another user's link, is refused: the settings are then kept for this run only, in a
// private folder, and the reason is returned for the log.
Result<void, Failure> secureSettingsFolder();

// The same for the settings file at `settingsFile` (its folder made when missing); the refusal
// without moving the settings elsewhere.
Result<void, Failure> secureSettingsFolder(const QString& settingsFile);

} // namespace morrowdale
