/*
 * Converts mix check flags between the engine's findings, stored text, JSON and what the user
 * sees, and decides which flags may get a repair. One table per enum serves both directions of the
 * text conversion, so writing and reading use the same strings. Engine findings come in through
 * fromFinding, which replaces or drops unusable numbers, while stored flags come in through
 * fromJson, which throws on malformed input. The functions share only constant tables, so they
 * need no order of calls.
 */
#include "base/mix_check_values.h"

#include "base/int64_cast.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

namespace morrowdale {

namespace {
// These strings end up in toJson and noiseKey. Changing one makes flags stored under the old text
// fail in fromJson and stops old noise keys from matching.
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

// A value missing from the table, such as an enum cast from a stray integer, gives a null string.
template <typename Table, typename Value> QString textOf(const Table& table, Value value) {
    for (const auto& [v, text] : table)
        if (v == value) return QString::fromLatin1(text);
    return {};
}

// The match is exact and case-sensitive: "beat clash" is found, the title "Beat clash" is not. The
// return type comes from the table's pair, so both enums share this lookup.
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
// Titles are for display and cannot be read back: pitchDip is stored as "pitch dip" but titled
// "Platter / jog touch". Without a default label, compilers can warn when a new kind has no case.
QString mixIssueKindTitle(MixIssueKind kind) {
    switch (kind) {
    case MixIssueKind::silence:
        return u"Silence"_qs;
    case MixIssueKind::dropout:
        return u"Dropout"_qs;
    case MixIssueKind::gap:
        return u"Gap"_qs;
    case MixIssueKind::loop:
        return u"Loop left running"_qs;
    case MixIssueKind::timingJump:
        return u"Timing jump"_qs;
    case MixIssueKind::beatClash:
        return u"Beat clash"_qs;
    case MixIssueKind::pitchDip:
        return u"Platter / jog touch"_qs;
    case MixIssueKind::tempoChange:
        return u"Tempo change"_qs;
    case MixIssueKind::falseStart:
        return u"False start"_qs;
    }
    return {};
}

// A value outside the enum falls through to the default KindColor, which is black.
KindColor mixIssueKindColor(MixIssueKind kind) {
    switch (kind) {
    case MixIssueKind::silence:
        return {0.95, 0.25, 0.25};
    case MixIssueKind::dropout:
        return {0.95, 0.35, 0.75};
    case MixIssueKind::gap:
        return {1.0, 0.62, 0.2};
    case MixIssueKind::loop:
        return {0.98, 0.85, 0.2};
    case MixIssueKind::timingJump:
        return {0.7, 0.45, 0.95};
    case MixIssueKind::beatClash:
        return {0.25, 0.85, 0.95};
    case MixIssueKind::pitchDip:
        return {0.35, 0.9, 0.45};
    case MixIssueKind::tempoChange:
        return {0.6, 0.75, 1.0};
    case MixIssueKind::falseStart:
        return {1.0, 0.45, 0.55};
    }
    return {};
}

// Written as exclusions, so a new kind is allowed until it is named here. MixIssue::canProposeCut
// has the same default and must be changed along with it.
bool mixIssueKindAllowsCutProposal(MixIssueKind kind) {
    return kind != MixIssueKind::beatClash && kind != MixIssueKind::pitchDip &&
           kind != MixIssueKind::tempoChange;
}

QString mixNoiseFilterText(MixNoiseFilter filter) {
    return textOf(kFilters, filter);
}
std::optional<MixNoiseFilter> mixNoiseFilterFromText(const QString& text) {
    return valueOf(kFilters, text);
}

namespace {
// A pitch dip of at least this many cents is strong enough to measure and shift.
constexpr double kShiftablePitchDipCents = 25.0;

// Seconds × rate to the nearest frame, held to 0 … the 64-bit range (NaN gives 0).
int64_t frameAt(double seconds, int64_t sampleRate) {
    return std::max<int64_t>(framesAt(seconds, sampleRate), 0);
}

// The flag kind of a finding's kind; none for a number outside the kinds. The engine numbers
// its kinds in the order of kAllMixIssueKinds (a test holds the two lists' names together).
std::optional<MixIssueKind> issueKind(QBFindingKind kind) {
    // A negative number wraps to a huge size_t, so the one upper bound rejects both sides: 0 to 8
    // pass, -1 and 9 do not.
    const auto index = static_cast<size_t>(kind);
    if (index >= kAllMixIssueKinds.size()) return std::nullopt;
    return kAllMixIssueKinds[index];
}

// The number when it is finite.
std::optional<double> finite(double value) {
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}
} // namespace

// An end before the start is kept as it is; frameRange puts the span in order later. The noise
// mark and stepPinned stay at their defaults.
std::optional<MixIssue> MixIssue::fromFinding(const QBFinding& finding) {
    const auto kind = issueKind(finding.kind);
    if (!kind) return std::nullopt;
    MixIssue issue;
    issue.kind = *kind;
    issue.start = finite(finding.start).value_or(0.0);
    issue.end = finite(finding.end).value_or(0.0);
    issue.confidence = finite(finding.confidence).value_or(0.0);
    issue.note = QString::fromStdString(finding.note);
    // Only zero is dropped, so a negative magnitude keeps its sign; canProposeCut compares the
    // absolute value.
    if (auto m = finite(finding.magnitude); m && *m != 0.0) issue.magnitude = m;
    if (auto p = finite(finding.period); p && *p > 0.0) issue.period = p;
    if (finding.repeats >= 1) issue.repeats = finding.repeats;
    return issue;
}

QList<MixIssue> mixIssuesFromFindings(const std::vector<QBFinding>& findings) {
    QList<MixIssue> issues;
    issues.reserve(static_cast<qsizetype>(findings.size()));
    for (const auto& finding : findings)
        if (auto issue = MixIssue::fromFinding(finding)) issues.append(std::move(*issue));
    return issues;
}

// Ranks positions instead of flags, cuts the ranking, then sorts the surviving positions to
// restore list order. With confidences 0.4, 0.9, 0.4, 0.7 and `most` 3, the ranking is 1, 3, 0, 2;
// the cut leaves 1, 3, 0, and the result holds flags 0, 1, 3.
QList<MixIssue> mostConfidentFlags(QList<MixIssue> issues, qsizetype most) {
    // A negative `most` means no limit, while 0 gives an empty list.
    if (most < 0 || issues.size() <= most) return issues;
    std::vector<qsizetype> order(size_t(issues.size()));
    std::iota(order.begin(), order.end(), qsizetype{0});
    // NaN confidences rank last, so the comparison stays a strict weak order.
    const auto rank = [&](qsizetype i) {
        const double c = issues[i].confidence;
        return std::isnan(c) ? -std::numeric_limits<double>::infinity() : c;
    };
    // Must be stable: equal confidences keep ascending positions, which is what lets the earlier
    // flag win a tie at the cut.
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return rank(a) > rank(b); });
    order.resize(size_t(most));
    std::sort(order.begin(), order.end());
    QList<MixIssue> kept;
    kept.reserve(most);
    // Each position occurs once in `order`, so no flag is read after it was moved from.
    for (qsizetype i : order) kept.append(std::move(issues[i]));
    return kept;
}

// A flag from 2.0 s to 2.0 s at 48000 gives [96000, 96001); an end before the start is likewise
// raised to one frame past it.
FrameRange MixIssue::frameRange(int64_t sampleRate) const {
    const int64_t first = frameAt(start, sampleRate);
    const int64_t last = frameAt(end, sampleRate);
    // Adding 1 to INT64_MAX would be signed overflow, which is undefined.
    const int64_t minimumEnd = first == INT64_MAX ? first : first + 1;
    return {first, std::max(last, minimumEnd)};
}

// stepPinned has three states, and an unmeasured step (none) passes the test; only a measured
// false refuses. A dip of -30 cents qualifies, one of 24.9 or without a magnitude does not.
bool MixIssue::canProposeCut() const {
    switch (kind) {
    case MixIssueKind::pitchDip:
        // Its one fix is the shift: none where the step could not be pinned down.
        return magnitude && std::abs(*magnitude) >= kShiftablePitchDipCents && stepPinned != false;
    case MixIssueKind::beatClash:
    case MixIssueKind::tempoChange:
        return false;
    default:
        return true;
    }
}

bool MixIssue::canProposeShift() const {
    // Comes first so that it covers timing jumps too. Such a jump may still get a cut, since
    // canProposeCut looks at stepPinned for pitch dips only.
    if (stepPinned == false) return false;
    if (kind == MixIssueKind::timingJump) return true;
    return kind == MixIssueKind::pitchDip && canProposeCut();
}

// Two decimals absorb small differences between scans: starts of 12.304 and 12.302 both give
// 12.30. Times on either side of a rounding step, such as 12.304 and 12.306, give different keys.
QString MixIssue::noiseKey() const {
    return QString::asprintf("%s@%.2f-%.2f", mixIssueKindText(kind).toUtf8().constData(), start,
                             end);
}

nlohmann::json MixIssue::toJson() const {
    nlohmann::json object{{"kind", mixIssueKindText(kind).toStdString()},
                          {"start", start},
                          {"end", end},
                          {"confidence", confidence},
                          {"note", note.toStdString()},
                          {"noise", noise}};
    // An absent key stands for none; fromJson relies on this to leave the optional unset.
    if (magnitude) object["magnitude"] = *magnitude;
    if (period) object["period"] = *period;
    if (repeats) object["repeats"] = *repeats;
    return object;
}

// Unlike fromFinding, which returns none for an unknown kind, this throws, so a caller reading a
// list must decide what one bad flag means for the rest.
MixIssue MixIssue::fromJson(const nlohmann::json& object) {
    const auto kindText = object.at("kind").get<std::string>();
    const auto kind = mixIssueKindFromText(QString::fromStdString(kindText));
    if (!kind)
        throw nlohmann::json::other_error::create(501, "unknown flag kind \"" + kindText + "\"",
                                                  &object);
    // Integers are accepted too, so a start of 3 reads as 3.0. A missing key throws from at().
    const auto number = [&](const char* key) {
        const auto& value = object.at(key);
        if (!value.is_number())
            throw nlohmann::json::type_error::create(302, std::string(key) + " is not a number",
                                                     &object);
        return value.get<double>();
    };
    MixIssue issue;
    issue.kind = *kind;
    issue.start = number("start");
    issue.end = number("end");
    // From here on a missing key keeps the member's default, but a key that is present with the
    // wrong type still throws.
    if (object.contains("confidence")) issue.confidence = number("confidence");
    if (object.contains("note"))
        issue.note = QString::fromStdString(object.at("note").get<std::string>());
    if (object.contains("noise")) issue.noise = object.at("noise").get<bool>();
    if (object.contains("magnitude")) issue.magnitude = number("magnitude");
    if (object.contains("period")) issue.period = number("period");
    // Read as a double first: a stored number beyond the 64-bit range must not be cast blindly.
    if (object.contains("repeats")) issue.repeats = saturatingInt64(number("repeats"));
    return issue;
}

} // namespace morrowdale
