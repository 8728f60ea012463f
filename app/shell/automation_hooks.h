#pragma once

#include "export/export_options.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace morrowdale {

// The process-environment variables a scripted run sets to bypass the open, save and export
// panels. A hook counts as present whatever its value, an empty one included; paths are used as
// they stand. Read each time a menu entry is chosen.
struct AutomationHooks {
    // Reads one variable; none when it is absent.
    std::function<std::optional<QByteArray>(const char* name)> variable;
    static AutomationHooks process();

    std::optional<QString> projectOpenTarget() const;
    std::optional<QString> projectSaveTarget() const;
    std::optional<QString> exportTarget() const;
    // The options of an export to the automation target: the loaded options with the format of
    // the target's extension ("wav" or "mp3", any case; others keep the loaded format), and the
    // sample rate and range of QUILLBARROW_EXPORT_SAMPLE_RATE and QUILLBARROW_EXPORT_RANGE when
    // they parse (ignored silently when they do not).
    ExportOptions exportOptions(const QString& target, ExportOptions loaded) const;
    // Why the parsed QUILLBARROW_EXPORT_SAMPLE_RATE or QUILLBARROW_EXPORT_RANGE cannot be
    // exported from audio of `totalFrames` frames (a rate below 1 Hz; a range that is negative,
    // empty, reversed or runs past the audio); none when they can, or do not parse.
    std::optional<QString> exportProblem(int64_t totalFrames) const;
};

// An optional "+" or "-" and one or more decimal digits, nothing else, within 64 bits.
std::optional<int64_t> parseHookInteger(const QByteArray& text);
// Two hook integers separated by commas, empty pieces dropped ("0,44100", ",0,,44100,").
std::optional<ExportOptions::Selection> parseHookRange(const QByteArray& text);

} // namespace morrowdale
