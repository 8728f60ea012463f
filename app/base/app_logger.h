#pragma once

#include "base/log_file_writer.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale {

// The application's one log. A line is "[category] [TAG] message"; it goes to syslog on the
// caller's thread and, time-stamped, to "morrowdale.log" in the private temporary folder through
// one writer thread, so callers never wait on the disk. Any thread may log; nothing here fails
// towards the caller (a line the files cannot take is dropped, the system log still gets it).
namespace AppLogger {

enum class Level { debug, info, warn, error };

// "DBG", "INF", "WRN", "ERR".
const char* tag(Level level);
// The level whose tag is exactly `tag`, none for any other string.
std::optional<Level> levelFromTag(const QString& tag);

// A log category ("app", "ui", "agent", "audio", "host", or "llm" made at the call).
struct Category {
    const char* name;

    void log(Level level, const QString& message) const;
    void debug(const QString& message) const { log(Level::debug, message); }
    void info(const QString& message) const { log(Level::info, message); }
    void warn(const QString& message) const { log(Level::warn, message); }
    void error(const QString& message) const { log(Level::error, message); }
};

inline constexpr Category app{"app"};
inline constexpr Category ui{"ui"};
inline constexpr Category agent{"agent"};
inline constexpr Category audio{"audio"};
inline constexpr Category host{"host"};

// "[category] [TAG] message", with the message's control characters escaped.
QString formatLine(const Category& category, Level level, const QString& message);

// `text` with every control character and line or paragraph separator written out as an escape
// ("\n", "\r", "\t", "\x1b", "\u2028"), so that no text a line carries (a file name, a peer's
// bytes) can start a forged line of its own in the log files or the system log.
QString escapeControls(const QString& text);

// Appends `text` to `file` exactly as given, or nothing: text with broken UTF-16 (a lone
// surrogate) is not written with a replacement character.
void appendExact(LogFileWriter::File file, const QString& text, bool withTimestamp);

// Path of the application log inside the private temporary folder.
QString logFilePath();

// Blocks until every append queued so far has reached its file (tests and orderly shutdown).
void flush();

// The version this build was made as, "<version>.<build>" (set in CMake). The application entry
// hands it to QCoreApplication::setApplicationVersion.
QString buildVersion();

// "v" + version + "." + build, read from QCoreApplication::applicationVersion() (the build is
// what follows its last point); "?" for a missing part: "2.1.57" gives "v2.1.57", "2" gives
// "v2.?" and nothing gives "v?.?".
QString appVersionString();

} // namespace AppLogger

} // namespace morrowdale
