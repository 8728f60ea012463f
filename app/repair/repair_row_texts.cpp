/*
 * Turns a repair item and its match into the words and tones a repair row shows: the badge, the
 * status line, the tempo, pitch and level readings of each join, and the notes below them. Each
 * function works from its arguments alone and keeps no state, so they can be called in any order
 * and again after a change. Where a function takes `ending`, true picks the values of the end
 * join, false those of the start join. The tempo and pitch readouts report a correction already
 * applied before anything else, in the secondary tone; without one, a difference past its
 * threshold turns orange and names the option that removes it.
 */
#include "repair/repair_row_texts.h"

#include "base/clock_text.h"
#include "base/int64_cast.h"
#include "base/number_format.h"

#include <cmath>

namespace morrowdale::repairtexts {

namespace {

using State = TransitionRepairItem::State;

// A tempo difference below this many percent counts as none.
constexpr double kSameTempoPercent = 0.05;
// A pitch difference of at most this many cents counts as none.
constexpr double kSamePitchCents = 4.0;
// A shift below this many cents counts as none at a join.
constexpr double kNoShiftCents = 0.5;
// A level difference below this many dB needs no compensation.
constexpr double kSameLevelDb = 1.0;
// Unused recording beyond this many seconds at either end is worth a sentence.
constexpr double kUnusedNoteSeconds = 5.0;

} // namespace

bool needsReview(const TransitionMatch& match) {
    return !match.isClean();
}

Text badge(const TransitionRepairItem& item) {
    switch (item.state) {
    case State::queued:
        return {u"Queued"_qs, Tone::secondary};
    case State::matching:
        return {u"Matching"_qs, Tone::secondary};
    case State::ready:
        // The item's state stays `ready` through the user's check; only `reviewed` turns the badge
        // from Review to Ready.
        if (item.match && needsReview(*item.match) && !item.reviewed)
            return {u"Review"_qs, Tone::accent};
        return {u"Ready"_qs, Tone::accent};
    case State::stale:
        return {u"Stale"_qs, Tone::orange};
    case State::applied:
        return {u"Applied"_qs, Tone::green};
    case State::failed:
        return {u"Failed"_qs, Tone::orange};
    }
    // With no default in the switch, a compiler can warn when a new state lacks a case; until it
    // gets one, its badge is empty.
    return {};
}

QString clock(double seconds, int decimals) {
    return clockText(seconds, decimals);
}

QString windowCell(const SecondsWindow& window) {
    // Rounded from the exact bounds, not from the two printed times: 83.46 to 91.2 s is 7.74 s
    // long and reads 8 s.
    const int64_t length = roundedInt64(window.upper - window.lower);
    return clock(window.lower, 1) + u"\u2013"_qs + clock(window.upper, 1) + u" \u00b7 "_qs +
           QString::asprintf("%lld", static_cast<long long>(length)) + u" s"_qs;
}

QString similarity(double score) {
    return QString::asprintf("%.0f %%", score * 100.0);
}

QString tempoReadings(const std::optional<TransitionBeats>& beats, bool ending) {
    if (!beats) return u"\u2014"_qs;
    const double mix = ending ? beats->mixEndBPM : beats->mixStartBPM;
    const double rec = ending ? beats->clipEndBPM : beats->clipStartBPM;
    // A tempo of 0 stands for a side without a valid beat grid, so both are tested before a
    // difference is formed. 128 in the mix and 127.5 in the recording give (-0.50): the sign is
    // the recording's, relative to the mix.
    if (mix > 0 && rec > 0)
        return formatNumber("mix %.2f \u00b7 ", mix) + formatNumber("rec %.2f ", rec) +
               formatNumber("(%+.2f)", rec - mix);
    if (mix > 0) return QString::asprintf("mix %.2f \u00b7 rec: no clear beat", mix);
    if (rec > 0) return QString::asprintf("rec %.2f \u00b7 mix: no clear beat", rec);
    return u"no clear beat"_qs;
}

Text tempoReadout(const TransitionMatch& match, bool ending) {
    // The comparison is exact: any speed other than 1.0 counts as resampled, and 1.02 reads +2.00
    // %. Both joins then show the same text.
    if (match.appliedSpeed != 1.0)
        return {
            formatNumber("resampled %+.2f %% (pitch followed)", (match.appliedSpeed - 1.0) * 100.0),
            Tone::secondary};
    // A ratio of 1.02 gives e = 2 and reads "mix 2.00 % slower"; 0.98 gives -2 and reads faster.
    // The word carries the sign, so the number is printed without it. A ratio of 1.0004 is 0.04 %
    // off and passes as the same.
    const double e = ((ending ? match.endSpeed : match.startSpeed) - 1.0) * 100.0;
    if (std::abs(e) < kSameTempoPercent) return {u"same as mix"_qs, Tone::secondary};
    return {QString::asprintf("mix %.2f %% %s \u2192 Match tempo", std::abs(e),
                              e > 0 ? "slower" : "faster"),
            Tone::orange};
}

Text pitchReadout(const TransitionMatch& match, bool ending) {
    const double measured = ending ? match.measuredPitchEnd : match.measuredPitchStart;
    // A shift at either join switches both readouts to the applied form. With 0 cents at the start
    // and 12 at the end, the start says it has no shift here and the end shows its measured,
    // shifted and residual values.
    if (match.appliedPitchStart != 0.0 || match.appliedPitchEnd != 0.0) {
        const double shift = ending ? match.appliedPitchEnd : match.appliedPitchStart;
        if (std::abs(shift) < kNoShiftCents)
            return {u"same as mix (no shift here)"_qs, Tone::secondary};
        return {formatNumber("was %+.0f \u00a2 \u2192 ", measured) +
                    formatNumber("shifted %+.0f ", shift) +
                    formatNumber("(residual %+.0f)",
                                 ending ? match.endPitchCents : match.startPitchCents),
                Tone::secondary};
    }
    // The bound itself still passes: 4 cents reads as the same, 5 cents as sharper and orange.
    if (std::abs(measured) <= kSamePitchCents) return {u"same as mix"_qs, Tone::secondary};
    return {formatNumber("%+.0f \u00a2 ", measured) +
                (measured > 0 ? u"sharper"_qs : u"flatter"_qs) + u" \u2192 Match pitch"_qs,
            Tone::orange};
}

Text levelReadout(const TransitionMatch& match, bool ending, bool matchLevel) {
    const double x = ending ? match.endLevelDb : match.startLevelDb;
    const QString text = formatNumber("recording %+.1f dB", x) +
                         (matchLevel ? u" \u2192 matched"_qs : u" (not compensated)"_qs);
    // With the option on, the tone is secondary whatever the size; with it off, 3.2 dB is orange
    // and 0.9 dB is not.
    return {text, std::abs(x) < kSameLevelDb || matchLevel ? Tone::secondary : Tone::orange};
}

QString matchLevelLabel(const TransitionMatch& match) {
    // One gain serves both joins, hence the mean, negated because a louder recording must come
    // down: +2 and +1 dB offer -1.5 dB.
    return formatNumber("Match level (%+.1f dB)", -(match.startLevelDb + match.endLevelDb) / 2.0);
}

Text statusText(const TransitionRepairItem& item) {
    switch (item.state) {
    case State::matching:
        return {u"Finding matching audio at both ends\u2026 You can keep listening."_qs,
                Tone::primary};
    case State::applied:
        return {u"Spliced into the mix. Ctrl+Z undoes it; export when every repair is in."_qs,
                Tone::secondary};
    case State::failed:
        return {item.failure, Tone::orange};
    default:
        return {item.statusLine(), Tone::secondary};
    }
}

QString alignmentNote(const TransitionMatch& match) {
    // Ambiguity goes first: when both reasons apply, only the similar phrases are mentioned.
    if (match.ambiguous) return u"Similar phrases occur elsewhere \u2014 audition both joins."_qs;
    return u"Sample-level alignment unverified (normal after pitch/EQ differences); joins placed "
           u"from beat onsets to ~1 ms \u2014 audition both."_qs;
}

std::optional<QString> inferredWarning(const TransitionMatch& match) {
    if (!match.startInferred && !match.endInferred) return std::nullopt;
    // When both joins are inferred the sentence names the start; its closing words ask for both
    // ends in either case.
    return (match.startInferred ? u"Start"_qs : u"End"_qs) +
           u" is estimated from the other anchor or your hint, not an audio match. Adjust the "
           u"join and audition both ends."_qs;
}

std::optional<QString> followedNote(const TransitionMatch& match) {
    if (!match.endFollowed) return std::nullopt;
    QString note = u"The recording was matched by following the play: it runs in the mix from "_qs +
                   clock(match.clipStart, 1) + u" to "_qs + clock(match.clipEnd, 1) +
                   u" of the recording."_qs;
    // One long end is enough, and the sentence then gives both: 12 s before and 1 s after prints
    // the two numbers.
    if (match.clipHeadUnused > kUnusedNoteSeconds || match.clipTailUnused > kUnusedNoteSeconds)
        note += u" Outside that, "_qs + clock(match.clipHeadUnused, 0) + u" before and "_qs +
                clock(match.clipTailUnused, 0) + u" after are not in this part of the mix."_qs;
    if (match.alternateEndClip)
        note += u" Another section, around "_qs + clock(*match.alternateEndClip, 0) +
                u" of the recording, also matches the mix \u2014 if that is the drop-in you "
                u"meant, set the recording-side hints and match again."_qs;
    return note;
}

bool correctedTimes(const TransitionMatch& match) {
    // Exact comparisons, so a correction too small to show in a readout still counts.
    return match.appliedSpeed != 1.0 || match.appliedPitchStart != 0.0 ||
           match.appliedPitchEnd != 0.0;
}

} // namespace morrowdale::repairtexts
