/*
 * Turns environment variables into file targets and export options for scripted runs. All reads go
 * through the replaceable `variable` function, which process() binds to the real environment. For
 * an export, exportOptions() applies whatever parses, and exportProblem() separately judges
 * whether those values can be used with the given audio, so a caller needs both. The two parse
 * functions report malformed text as nullopt and leave limits to exportProblem().
 */
#include "shell/automation_hooks.h"

#include <QFileInfo>
#include <QList>

#include <charconv>
#include <cstdlib>

namespace morrowdale {

namespace {

// An empty value stays an empty string, distinct from nullopt for an absent variable. The bytes
// are decoded with the system's local encoding.
std::optional<QString> pathHook(const AutomationHooks& hooks, const char* name) {
    const auto value = hooks.variable(name);
    if (!value) return std::nullopt;
    return QString::fromLocal8Bit(*value);
}

} // namespace

AutomationHooks AutomationHooks::process() {
    // Presence is tested first because an unset variable and an empty one both read as an empty
    // array.
    return {[](const char* name) -> std::optional<QByteArray> {
        if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
        return qgetenv(name);
    }};
}

std::optional<QString> AutomationHooks::projectOpenTarget() const {
    return pathHook(*this, "QUILLBARROW_PROJECT_OPEN_TARGET");
}

std::optional<QString> AutomationHooks::projectSaveTarget() const {
    return pathHook(*this, "QUILLBARROW_PROJECT_SAVE_TARGET");
}

std::optional<QString> AutomationHooks::exportTarget() const {
    return pathHook(*this, "QUILLBARROW_EXPORT_TARGET");
}

// Works on its own copy of the loaded options. A target "Mix.WAV" selects wav, and only the last
// suffix counts, so "take.wav.mp3" selects mp3. A rate of 0 or a reversed range is still copied in
// here, since only parsing is checked.
ExportOptions AutomationHooks::exportOptions(const QString& target, ExportOptions loaded) const {
    const QString extension = QFileInfo(target).suffix().toLower();
    if (extension == u"wav"_qs)
        loaded.format = ExportOptions::Format::wav;
    else if (extension == u"mp3"_qs)
        loaded.format = ExportOptions::Format::mp3;
    if (const auto rate = variable("QUILLBARROW_EXPORT_SAMPLE_RATE"))
        if (const auto parsed = parseHookInteger(*rate)) loaded.sampleRate = *parsed;
    if (const auto range = variable("QUILLBARROW_EXPORT_RANGE"))
        if (const auto parsed = parseHookRange(*range)) loaded.range = *parsed;
    return loaded;
}

// Returns the first problem found, the rate before the range. The end frame is exclusive: with
// 44100 frames, "0,44100" passes, "0,44101" runs past the end, and "5,5" is refused as empty.
std::optional<QString> AutomationHooks::exportProblem(int64_t totalFrames) const {
    if (const auto rate = variable("QUILLBARROW_EXPORT_SAMPLE_RATE"))
        if (const auto parsed = parseHookInteger(*rate); parsed && *parsed < 1)
            return u"QUILLBARROW_EXPORT_SAMPLE_RATE must be a positive number of hertz, not %1"_qs
                .arg(*parsed);
    const auto range = variable("QUILLBARROW_EXPORT_RANGE");
    const auto parsed = range ? parseHookRange(*range) : std::nullopt;
    if (!parsed) return std::nullopt;
    const QString frames = u"%1,%2"_qs.arg(parsed->startFrame).arg(parsed->endFrame);
    // Checked before the order, so "-5,-10" is reported as negative rather than reversed.
    if (parsed->startFrame < 0 || parsed->endFrame < 0)
        return u"QUILLBARROW_EXPORT_RANGE %1 holds a negative frame"_qs.arg(frames);
    if (parsed->startFrame >= parsed->endFrame)
        return u"QUILLBARROW_EXPORT_RANGE %1 must start before it ends"_qs.arg(frames);
    if (parsed->endFrame > totalFrames)
        return u"QUILLBARROW_EXPORT_RANGE %1 runs past the end of the audio (%2 frames)"_qs
            .arg(frames)
            .arg(totalFrames);
    return std::nullopt;
}

std::optional<int64_t> parseHookInteger(const QByteArray& text) {
    const char* first = text.constData();
    const char* last = first + text.size();
    bool negative = false;
    // The sign is taken off by hand because std::from_chars does not accept a leading plus.
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    // Rejects empty text and a sign with nothing after it.
    if (first == last) return std::nullopt;
    // Rejects spaces and a second sign, so " 5" and "--5" both fail.
    for (const char* c = first; c != last; ++c)
        if (*c < '0' || *c > '9') return std::nullopt;
    // Read with the sign so that the most negative value still fits.
    const QByteArray digits =
        (negative ? QByteArray("-") : QByteArray()) + QByteArray(first, last - first);
    int64_t value = 0;
    const auto result =
        std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
    // Catches overflow: 9223372036854775808 is one too large and gives nullopt, while
    // -9223372036854775808 is accepted.
    if (result.ec != std::errc() || result.ptr != digits.constData() + digits.size())
        return std::nullopt;
    return value;
}

// Pieces are counted after the empty ones are dropped, so "1,2,3" fails with three. Spaces are not
// trimmed, so "0, 5" fails in the integer parser. Order and sign are not checked here.
std::optional<ExportOptions::Selection> parseHookRange(const QByteArray& text) {
    const QList<QByteArray> pieces = text.split(',');
    QList<QByteArray> kept;
    for (const QByteArray& piece : pieces)
        if (!piece.isEmpty()) kept.append(piece);
    if (kept.size() != 2) return std::nullopt;
    const auto start = parseHookInteger(kept[0]);
    const auto end = parseHookInteger(kept[1]);
    if (!start || !end) return std::nullopt;
    return ExportOptions::Selection{*start, *end};
}

} // namespace morrowdale
