/*
 * Turns a source rate into choices and labels, and a typed name into a re-suffixed or checked one;
 * each function works from its arguments alone.
 */
#include "export/export_dialog_values.h"

#include <algorithm>

namespace morrowdale::exportdialog {

namespace {
constexpr int64_t kCommonRates[] = {44100, 48000, 88200, 96000};
constexpr int64_t kHertzPerKilohertz = 1000;
} // namespace

QList<int64_t> sampleRateOptions(int64_t sourceRate) {
    QList<int64_t> rates(std::begin(kCommonRates), std::end(kCommonRates));
    // A common source rate is already listed, so only another one, such as 22050, is added;
    // sorting then puts that one first.
    if (!rates.contains(sourceRate)) rates.append(sourceRate);
    std::sort(rates.begin(), rates.end());
    return rates;
}

QString sampleRateLabel(int64_t rate, bool isSource) {
    const QString kilohertz =
        rate % kHertzPerKilohertz != 0
            ? QString::asprintf("%.1f kHz", static_cast<double>(rate) / kHertzPerKilohertz)
            : QString::number(rate / kHertzPerKilohertz) + u" kHz"_qs;
    return isSource ? kilohertz + u" (source)"_qs : kilohertz;
}

QString replacingExtension(const QString& name, const QString& extension) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return (dot < 0 ? name : name.left(dot)) + u"."_qs + extension;
}

bool isBlankFileName(const QString& name) {
    // An empty name counts as blank, since all_of holds for an empty range.
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

} // namespace morrowdale::exportdialog
