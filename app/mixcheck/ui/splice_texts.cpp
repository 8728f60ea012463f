/*
 * Words a proposed cut and grades its match against the two thresholds from the header. The splice
 * score decides whether the description warns, and the separate join match decides between an
 * exact and an approximate join. The functions hold no state, so equal input gives equal output.
 */
#include "mixcheck/ui/splice_texts.h"

#include "mixcheck/mix_issue_report.h"

#include <cmath>

namespace morrowdale::mixcheckui {

QString spliceCardTitle(const ProposedCut& cut, int64_t sampleRate) {
    const double s = secondsAt(cut.range.start, sampleRate);
    const double e = secondsAt(cut.range.end, sampleRate);
    // The bracket opened here stays open for the optional beat count and is closed by either
    // ending below, as in "(8.0 s, 16 beats) on the grid".
    QString title = u"Cut "_qs + MixIssueReport::formatTime(s) + u" → "_qs +
                    MixIssueReport::formatTime(e) + QString::asprintf(" (%.1f s", e - s);
    if (cut.beatsRemoved > 0) title += u", %1 beats"_qs.arg(cut.beatsRemoved);
    title += cut.onGrid ? u") on the grid"_qs : u") — no clear grid here"_qs;
    return title;
}

QString cutApplyHelp() {
    return u"Remove the stretch as a wave edit (Ctrl+Z undoes). Flags and repairs after it move up "
           u"with the mix."_qs;
}

SpliceDescription spliceCardDescription(const ProposedCut& cut) {
    const auto* splice = std::get_if<ProposedCut::Splice>(&cut.mode);
    // Without a splice there is no score to judge, so the text says so and weak stays false.
    if (!splice)
        return {u"No continuation found after the selection: this is the selection itself, "
                u"snapped to downbeats."_qs,
                false};
    SpliceDescription description;
    // The unrounded score is compared: 0.698 is printed as 70 % and still counts as weak, while
    // exactly 0.7 does not.
    description.weak = splice->score < kWeakSpliceScore;
    description.text =
        QString::asprintf("%.0f %% alike before both points; at the join bass %.0f %%, mids %.0f "
                          "%% alike.",
                          splice->score * 100.0, splice->bass * 100.0, splice->mids * 100.0);
    if (description.weak) description.text += u" Weak match — audition carefully."_qs;
    return description;
}

std::optional<JoinQuality> joinQuality(std::optional<double> joinMatch) {
    if (!joinMatch) return std::nullopt;
    // The threshold itself counts as exact. Just below it, 0.949 gives "approximate (95 %)",
    // because rounding affects the text and not the class.
    if (*joinMatch >= kExactJoinMatch)
        return JoinQuality{u"exact join"_qs, true,
                           u"The audio either side of the join is the same to the sample, so it "
                           u"is cut hard — no crossfade needed."_qs};
    return JoinQuality{QString::asprintf("approximate (%.0f %%)", *joinMatch * 100.0), false,
                       u"The two sides are not the same waveform, so the join needs a crossfade. "
                       u"Widen it if you hear the seam, or nudge the in-point to find a better "
                       u"match."_qs};
}

double crossfadeSelection(const std::optional<ProposedCut>& cut) {
    // The fallback equals the "20 ms" entry of kCrossfadeChoices; keep the two in step so that the
    // picker has a matching choice.
    return cut ? cut->fadeSeconds : 0.02;
}

bool applyLockHolds(bool agentChangesAudio, bool transitionApplying, bool gateAdmits) {
    // Any one condition is enough to lock. The gate's answer is negated because it reports
    // permission, while the other two report obstacles.
    return agentChangesAudio || transitionApplying || !gateAdmits;
}

} // namespace morrowdale::mixcheckui
