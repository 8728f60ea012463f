// Where the transition's stages lie on the studio timeline, how a timeline second maps to a
// deck's source second, the listen sections and the phrase steps of a deck's cue. Nothing is
// cached: every value reads the transition settings and the analyses afresh.
#include "studio/studio_state.h"

#include <algorithm>
#include <cmath>

namespace morrowdale {

namespace {

constexpr double kBeatsPerPhrase = 16.0;
constexpr double kSlowestTempo = 1.0; // BPM a missing or tiny tempo counts as

} // namespace

// The transition's own tempo wins, then the analysed tempo of deck A, then the tempo stored for A
// in the settings. The two fallbacks are raised to at least 1, since the result is used as a
// divisor and a ratio.
double StudioState::effectiveBPM() const {
    if (spec_.bpm > 0) return spec_.bpm;
    if (trackA_) return std::max(trackA_->bpm, kSlowestTempo);
    return std::max(spec_.a.bpm, kSlowestTempo);
}

// Source seconds played per timeline second. A deck at 120 BPM in a transition at 126 gives 126 /
// 120 = 1.05. A deck with no tempo of its own falls back to the effective one and plays at 1.
double StudioState::deckSpeed(Deck deck) const {
    const TransitionSpec::Track& t = deck == Deck::a ? spec_.a : spec_.b;
    const auto& info = track(deck);
    const double tempo = t.bpm > 0 ? t.bpm : info ? info->bpm : effectiveBPM();
    return effectiveBPM() / std::max(tempo, kSlowestTempo);
}

double StudioState::bEntrySeconds() const {
    const double phrase = kBeatsPerPhrase * beatSeconds();
    const double speedA = deckSpeed(Deck::a);
    if (spec_.aStartSeconds)
        return std::max((spec_.a.phraseStart - *spec_.aStartSeconds) / speedA, 0.0);
    return std::min(spec_.a.phraseStart / speedA, spec_.leadPhrases * phrase);
}

double StudioState::swapSeconds() const {
    return bEntrySeconds() + spec_.swapAtPhrase * kBeatsPerPhrase * beatSeconds();
}

// The fade of A begins one beat after the swap: a swap at 26 s, beats of 0.5 s and one phrase of
// fade end it at 26 + 0.5 + 8 = 34.5 s.
double StudioState::aEndSeconds() const {
    const double beat = beatSeconds();
    return swapSeconds() + beat + spec_.outCurve.phrases * kBeatsPerPhrase * beat;
}

double StudioState::timelineLength() const {
    return aEndSeconds() + spec_.tailPhrases * kBeatsPerPhrase * beatSeconds();
}

// An unset autoAlign counts as on. The shift then comes from the current render with its sign
// turned, 12 ms becoming -0.012 s, and is 0 until there is a render; bShiftSeconds counts only
// when autoAlign is false.
double StudioState::effectiveBShift() const {
    if (spec_.autoAlign.value_or(true)) {
        const auto render = currentRender();
        return render ? -render->alignmentMs / 1000.0 : 0.0;
    }
    return spec_.bShiftSeconds.value_or(0.0);
}

// Inverse of timelineTime(), so the two must change together. With entry at 10, A's phrase start
// at 30 and speed 1.05, timeline 20 maps to 30 + 10 * 1.05 = 40.5, and back to 20. A positive
// shift makes B play later. The result may be negative or lie past the file's end.
double StudioState::sourceTime(Deck deck, double t) const {
    const double e = bEntrySeconds();
    if (deck == Deck::a) return spec_.a.phraseStart + (t - e) * deckSpeed(Deck::a);
    return spec_.b.phraseStart + (t - e - effectiveBShift()) * deckSpeed(Deck::b);
}

double StudioState::timelineTime(Deck deck, double s) const {
    const double e = bEntrySeconds();
    if (deck == Deck::a) return e + (s - spec_.a.phraseStart) / deckSpeed(Deck::a);
    return e + effectiveBShift() + (s - spec_.b.phraseStart) / deckSpeed(Deck::b);
}

void StudioState::selectListenSection(const QString& name) {
    const double beat = beatSeconds();
    const double phrase = kBeatsPerPhrase * beat;
    const double e = bEntrySeconds();
    const double fadeInEnd = e + spec_.inCurve.phrases * phrase;
    const double swap = swapSeconds();
    const double outStart = swap + beat;
    const double end = aEndSeconds();
    const double length = timelineLength();
    double from = 0, to = 0;
    if (name == u"entry"_qs) {
        from = std::max(e - 4 * beat, 0.0);
        to = std::min(fadeInEnd, swap);
    } else if (name == u"swap"_qs) {
        from = std::max(e, swap - 8 * beat);
        to = std::min(outStart + 8 * beat, length);
    } else if (name == u"exit"_qs) {
        from = outStart;
        to = std::min(end + 4 * beat, length);
    } else if (name == u"all"_qs) {
        from = 0;
        to = length;
    } else {
        return;
    }
    // A section whose end falls before its start leaves the selected range as it was, as an
    // unknown name does.
    if (from > to) return;
    selectRange(from, to);
}

// Steps from the phrase start nearest the cue, the earlier on a tie, and stops at the first or
// last. With starts 0, 8, 16 and a cue at 9, -1 gives 0 and +5 gives 16; 0 steps moves the cue
// onto 8.
void StudioState::stepPhraseStart(Deck deck, int steps) {
    const auto& info = track(deck);
    if (!info || info->phraseStarts.empty()) return;
    TransitionSpec next = spec_;
    double& cue = deck == Deck::a ? next.a.phraseStart : next.b.phraseStart;
    const auto& starts = info->phraseStarts;
    size_t nearest = 0;
    for (size_t i = 1; i < starts.size(); ++i)
        if (std::abs(starts[i] - cue) < std::abs(starts[nearest] - cue)) nearest = i;
    // The index is made signed before the step is added, so stepping back from the first entry
    // clamps to 0 instead of wrapping round.
    const int64_t j = std::clamp<int64_t>(int64_t(nearest) + steps, 0, int64_t(starts.size()) - 1);
    cue = starts[size_t(j)];
    setSpec(std::move(next));
}

} // namespace morrowdale
