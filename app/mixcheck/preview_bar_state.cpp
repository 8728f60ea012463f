/*
 * Works out the preview bar from one snapshot of the player: first whether it shows, then the
 * progress, then where the join falls, and last the labels. Each step builds on the ones before.
 * beforeJoin compares progress with joinFraction, and the "Now" text follows beforeJoin or, for a
 * window audition, progress itself.
 */
#include "mixcheck/preview_bar_state.h"

#include "base/clock_text.h"
#include "base/int64_cast.h"

#include <algorithm>
#include <cmath>

namespace morrowdale {

namespace {

// Where the join lies in a join audition and in a fix proposal's cut preview.
constexpr double kJoinSeconds = 3.0;
constexpr double kCutSeconds = 4.0;

} // namespace

QString PreviewBarState::clock(double seconds) {
    return clockText(seconds, 3);
}

PreviewBarState PreviewBarState::of(const Input& in) {
    PreviewBarState bar;
    if (!in.kind || !(in.playing || in.loading)) return bar;
    bar.visible = true;
    bar.waiting = in.loading && !in.playing;
    // At least 1, so that the divisions below stay defined while totalFrames is still 0.
    const double total = std::max(static_cast<double>(in.totalFrames), 1.0);
    bar.progress =
        bar.waiting ? 0.0 : std::clamp(static_cast<double>(in.playheadFrame) / total, 0.0, 1.0);

    const auto* join = std::get_if<TransitionPreviewKind::Join>(&in.kind->value);
    const auto* window = std::get_if<TransitionPreviewKind::Window>(&in.kind->value);
    // A window audition has no join, so joinFraction stays empty for it, as it does without a
    // sample rate. beforeJoin then stays true.
    if (in.sampleRate > 0.0 && !window) {
        double seconds = join ? kJoinSeconds : kCutSeconds;
        // Before a beginning join less than three seconds into the mix the audition starts at
        // the mix's first frame, so the join lies at its own time, not at three seconds.
        if (join && !join->ending && in.match && std::isfinite(in.match->mixStart)) {
            // Truncated to a whole frame, with a negative start counted as 0. A mixStart of 1.5 s
            // at 48000 Hz gives 72000 frames, so the join lies at 1.5 s instead of 3.
            const double frames = std::trunc(std::max(in.match->mixStart, 0.0) * in.sampleRate);
            seconds = std::min(seconds, frames / in.sampleRate);
        }
        // At 48000 Hz a join at 3 s in an audition of 288000 frames gives 144000 / 288000 = 0.5.
        // An audition that ends before the join is capped at 1.
        bar.joinFraction = std::min(in.sampleRate * seconds / total, 1.0);
    }
    bar.beforeJoin = !bar.joinFraction || bar.progress < *bar.joinFraction;

    QString now;
    if (join) {
        const QString mix = u"old mix"_qs, recording = u"new recording"_qs;
        bar.left = join->ending ? recording : mix;
        bar.right = join->ending ? mix : recording;
        now = u"Now: "_qs + (bar.beforeJoin ? bar.left : bar.right);
    } else if (window) {
        // The window's times come from the match. Without one the bar still shows its progress,
        // but the side labels stay empty.
        if (!in.match) {
            if (bar.waiting) bar.middle = u"Loading\u2026"_qs;
            return bar;
        }
        const TransitionMatch& m = *in.match;
        const SecondsWindow w = window->ending
                                    ? (window->replacement ? m.endClipWindow : m.endMixWindow)
                                    : (window->replacement ? m.startClipWindow : m.startMixWindow);
        bar.left = clock(w.lower);
        bar.right = clock(w.upper);
        // Progress is mapped linearly onto the window: 0.25 of a window from 10 s to 14 s reads 11
        // s.
        now = (window->replacement ? u"Recording"_qs : u"Mix"_qs) + u" \u00b7 "_qs +
              clock(w.lower + bar.progress * (w.upper - w.lower));
    } else {
        bar.left = u"before the cut"_qs;
        bar.right = u"after the cut"_qs;
        now = bar.beforeJoin ? u"Now: before the cut"_qs : u"Now: after the cut (joined)"_qs;
    }
    bar.middle = bar.waiting ? u"Loading\u2026"_qs : now;
    return bar;
}

} // namespace morrowdale
