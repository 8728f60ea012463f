/*
 * Translates the flag kinds and noise filters to text and back by searching one table per enum.
 * Both directions share the table, so they cannot disagree.
 */
#include "core/mix_check_values.h"

#include <array>
#include <utility>

namespace morrowdale {

namespace {
// A new kind needs a row here and a larger array size; without the row its text is empty. Changing
// a spelling makes values already stored under the old one unreadable.
constexpr std::array<std::pair<MixIssueKind, const char*>, 9> kKinds{{
    {MixIssueKind::silence, "silence"},
    {MixIssueKind::dropout, "dropout"},
    {MixIssueKind::gap, "gap"},
    {MixIssueKind::loop, "loop"},
    {MixIssueKind::timingJump, "timing jump"},
    {MixIssueKind::beatClash, "beat clash"},
    {MixIssueKind::pitchDip, "pitch dip"},
    {MixIssueKind::tempoChange, "tempo change"},
    {MixIssueKind::falseStart, "false start"},
}};
constexpr std::array<std::pair<MixNoiseFilter, const char*>, 3> kFilters{{
    {MixNoiseFilter::open, "open"},
    {MixNoiseFilter::noiseOnly, "noiseOnly"},
    {MixNoiseFilter::all, "all"},
}};

// Gives an empty string for a value that has no row.
template <typename Table, typename Value> QString textOf(const Table& table, Value value) {
    for (const auto& [v, text] : table)
        if (v == value) return QString::fromLatin1(text);
    return {};
}

// The match is exact and case-sensitive: "timing jump" is found, "Timing Jump" gives none.
template <typename Table>
auto valueOf(const Table& table, const QString& text)
    -> std::optional<typename Table::value_type::first_type> {
    for (const auto& [v, name] : table)
        if (text == QLatin1String(name)) return v;
    return std::nullopt;
}
} // namespace

QString mixIssueKindText(MixIssueKind kind) {
    return textOf(kKinds, kind);
}
std::optional<MixIssueKind> mixIssueKindFromText(const QString& text) {
    return valueOf(kKinds, text);
}
QString mixNoiseFilterText(MixNoiseFilter filter) {
    return textOf(kFilters, filter);
}
std::optional<MixNoiseFilter> mixNoiseFilterFromText(const QString& text) {
    return valueOf(kFilters, text);
}

} // namespace morrowdale
