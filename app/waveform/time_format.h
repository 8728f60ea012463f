#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale::waveform {

// The time texts of the transport and the time fields. All numbers in the C locale.

// Seconds of `frame` at `sampleRate` (44100 when the rate is not above 0).
double framesToSeconds(int64_t frame, double sampleRate);
// The transport's timecode "%02d:%02d.%03d", "h:mm:ss.mmm" from an hour on, with the
// milliseconds truncated: 75.25 s → "01:15.250", 10970.1019 s → "3:02:50.101".
QString transportTimecode(int64_t frame, double sampleRate);
// Plain seconds "%.3f".
QString transportSeconds(int64_t frame, double sampleRate);
// Minutes and seconds "%d:%02d" ("h:mm:ss" from an hour on), truncated to the second.
QString transportShortTime(int64_t frame, double sampleRate);

// The time field's text "%d:%06.3f" of |x| ("h:mm:ss.mmm" from an hour on) with "-" before a
// negative x, rounded once to the millisecond: 125.5 → "2:05.500", 59.9996 → "1:00.000";
// "0:00.000" for a value that is not finite.
QString formatFieldSeconds(double seconds);

// The time field's lenient parser: plain seconds, m:s or h:m:s, each piece a non-negative finite
// number read like strtod in the C locale ("," taken as "."), surrounding blanks trimmed, an
// optional leading "-". "90", "1:30", "0:01:30" and "1:30.000" all give 90; none for anything
// else (empty pieces, more than three pieces, a piece that starts with a blank).
std::optional<double> parseFieldSeconds(const QString& text);

} // namespace morrowdale::waveform
