/*
 * Converts frames to seconds and seconds to text, and parses typed times back. The transport
 * functions go through framesToSeconds, which supplies the fallback rate, and then cut or round
 * for display. The parser works piece by piece, with readCNumber doing the locale-independent
 * reading.
 */
#include "waveform/time_format.h"

#include "base/clock_text.h"
#include "base/frame_range.h"

#include <QStringList>

#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace morrowdale::waveform {

namespace {

constexpr double kFallbackRate = 44100.0;

struct Clock {
    int64_t minutes;
    int64_t seconds;
    double exact;
};

Clock clockOf(int64_t frame, double sampleRate) {
    const double exact = framesToSeconds(frame, sampleRate);
    // The cast drops the fraction: 75.25 s gives 1 minute and 15 seconds, with 75.25 kept in
    // exact.
    const auto whole = static_cast<int64_t>(exact);
    return {whole / 60, whole % 60, exact};
}

// The tab and the Unicode space separators (category Zs); line breaks are not trimmed.
bool isTrimmedBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// strtod skips leading blanks by itself, so "1: 30" has to be caught beforehand. The piece must
// not be empty.
bool startsWithCBlank(const QByteArray& piece) {
    const char c = piece.front();
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtod in the C locale whatever the process's locale is.
std::optional<double> readCNumber(const QByteArray& piece) {
    // Created on first use and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    char* end = nullptr;
    const double value = strtod_l(piece.constData(), &end, cLocale);
    // The whole piece must be consumed, so "12abc" fails. An empty piece would pass as 0; the
    // caller rules it out.
    if (end != piece.constData() + piece.size()) return std::nullopt;
    return value;
}

} // namespace

double framesToSeconds(int64_t frame, double sampleRate) {
    return secondsAt(frame, static_cast<int64_t>(sampleRate > 0 ? sampleRate : kFallbackRate));
}

QString transportTimecode(int64_t frame, double sampleRate) {
    const Clock clock = clockOf(frame, sampleRate);
    return clockTextOfUnits(static_cast<int64_t>(std::floor(clock.exact * 1000.0)), 3);
}

QString transportSeconds(int64_t frame, double sampleRate) {
    return QString::asprintf("%.3f", framesToSeconds(frame, sampleRate));
}

QString transportShortTime(int64_t frame, double sampleRate) {
    const Clock clock = clockOf(frame, sampleRate);
    return clockTextOfUnits(static_cast<int64_t>(std::floor(clock.exact)), 0, false);
}

QString formatFieldSeconds(double seconds) {
    return clockText(seconds, 3, false);
}

std::optional<double> parseFieldSeconds(const QString& input) {
    qsizetype first = 0;
    qsizetype last = input.size();
    while (first < last && isTrimmedBlank(input[first])) ++first;
    while (last > first && isTrimmedBlank(input[last - 1])) --last;
    QString text = input.mid(first, last - first);
    if (text.isEmpty()) return std::nullopt;
    // The sign is taken off before splitting and applied to the total, so "-1:30" gives −90.
    const bool negative = text.startsWith(u'-');
    if (negative) text.remove(0, 1);
    const QStringList pieces = text.split(u':', Qt::KeepEmptyParts);
    if (pieces.size() > 3) return std::nullopt;
    double total = 0.0;
    for (QString piece : pieces) {
        piece.replace(u',', u'.');
        const QByteArray bytes = piece.toUtf8();
        if (bytes.isEmpty() || startsWithCBlank(bytes)) return std::nullopt;
        const auto number = readCNumber(bytes);
        // strtod also accepts "inf" and "nan", hence the finite check.
        if (!number || !std::isfinite(*number) || *number < 0) return std::nullopt;
        // "0:01:30" runs 0, 1, 90. Pieces have no upper limit, so "1:75" gives 135.
        total = total * 60.0 + *number;
    }
    return negative ? -total : total;
}

} // namespace morrowdale::waveform
