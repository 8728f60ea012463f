#include "scan/loop/loop_at_position.h"

#include "analysis/join_measures.h"
#include "scan/loop/echo_decay.h"
#include "scan/loop/loop_placement.h"
#include "scan/loop/loop_rules.h"
#include "scan/loop/music_around_loop.h"
#include "scan/note_text.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan::loops {
namespace {

double score(const LoopMatch& m) {
    return 0.5 * std::clamp((m.mids - 0.7) * 4.0, 0.0, 1.0) + 0.5 * std::min(m.cycles / 6.0, 1.0);
}

// The note of a loop whose cycle is `beats` beats of the window tempo: whole beats as such, a
// cycle that is not (the window tempo misread the beat) to three digits; `doubt`, when given,
// says why the loop may be the track's own repetition.
std::string loopNote(const LoopMatch& m, double beats, const char* doubt) {
    constexpr size_t kNoteBuffer = 160;
    const double whole = std::round(beats);
    std::string length = std::abs(beats - whole) <= kWholeBeatSlack * beats
                             ? formatNote(kNoteBuffer, "%d", static_cast<int>(whole))
                             : formatNote(kNoteBuffer, "%.3g", beats);
    std::string note =
        formatNote(kNoteBuffer, "%s-beat loop × %d (bass %.0f %%, mids %.0f %% alike",
                   length.c_str(), m.cycles, m.bass * 100.0, m.mids * 100.0);
    if (m.changedCycles >= 1 && note.size() <= kNoteBuffer - 1)
        appendNote(note, kNoteBuffer,
                   formatNote(kNoteBuffer, "; %d with the mids changed — filter or a new layer",
                              m.changedCycles));
    if (doubt && note.size() <= kNoteBuffer - 1)
        appendNote(note, kNoteBuffer, std::string("; ") + doubt);
    if (note.size() <= kNoteBuffer - 1) appendNote(note, kNoteBuffer, ")");
    return note;
}

} // namespace

std::optional<Finding> loopAt(const LoopContext& context, const std::vector<double>& windowTempos,
                              size_t f, double t) {
    const double tempo = windowTempoAt(windowTempos, t);
    if (!(tempo > 0.0)) return std::nullopt;
    const double beat = 60.0 / tempo;
    const auto finding = [&](const PlacedLoop& found) -> std::optional<Finding> {
        const PlacedLoop placed = wholePhrase(context, beat, found);
        const LoopMatch& m = placed.match;
        if (!m.valid) return std::nullopt;
        const double cycle = placed.beats * beat;
        const double end = placed.start + cycle * m.cycles;
        if (m.cycles < kFewCycles && placed.beats < kBarBeats &&
            heldSound(context, placed.start, cycle, beat))
            return std::nullopt;
        // A deck's echo-out repeats its last beat exactly, each repeat fainter: no loop.
        const auto sampleAt = [&](double s) {
            return static_cast<size_t>(std::llround(s * context.rate));
        };
        if (cyclesDecay(context.samples, sampleAt(placed.start), sampleAt(cycle), m.cycles))
            return std::nullopt;
        // A loop left running is heard as one because the track plays before it and comes back
        // after it: a DJ's loop ends with a jump back into the track. Near the recording's start
        // or end (a track's opening or closing phrase, or its fade), the same repetition may be
        // the track's own, and a track's phrases repeat sample for sample as often as any loop.
        const double around = std::max(cycle, kTrackAroundSeconds);
        const double seconds = static_cast<double>(context.samples.size()) / context.rate;
        const char* doubt = m.runsOut || end + around > seconds ? "at the recording's end"
                            : placed.start < around             ? "at the recording's start"
                                                                : nullptr;
        // The beats after a loop left running are the track further on, and the beats before it
        // other bars of the track leading in; a track's phrase repeated sample for sample was
        // played alike before its first exact cycle or goes on after its last one, varied (a
        // layer comes in, a fill ends the phrase), and its bars still repeat there.
        if (!doubt) {
            const double loop = cycle * m.cycles;
            const double span = std::max(cycle, std::min(kEndingBeats * beat, loop));
            const auto at = [&](double s) {
                return static_cast<size_t>(std::llround(s * context.rate));
            };
            if (endingRepeats(context, at(end), at(span)) >= kPhraseGoesOn)
                doubt = "the phrase goes on after it";
            else if (leadInRepeats(context, at(placed.start), at(end), at(span)) >= kPhraseGoesOn)
                doubt = "the bars before it played it alike";
            else if (m.cycles < kFewCycles &&
                     partOfTheSong(context, at(placed.start), at(end), at(cycle), placed.beats))
                return std::nullopt;
            else if (m.cycles < kFewCycles)
                doubt = fewCyclesDoubt(context, at(placed.start), at(end), at(cycle));
        }
        const double confidence = doubt ? std::min(score(m), kTracksOwnConfidence) : score(m);
        return Finding{kLoop, placed.start, end,     confidence, loopNote(m, placed.beats, doubt),
                       0.0,   cycle,        m.cycles};
    };
    int32_t repeating = 0; // the first length whose first two cycles were alike
    for (int32_t beats : kLengths) {
        LoopMatch match = testLoop(context, f, t, beat, beats);
        if (!match.valid) {
            if (repeating == 0 && match.cycles >= 2) repeating = beats;
            continue;
        }
        if (score(match) < kMinScore) break;
        if (beats <= kMaxDoubledBeats) {
            const LoopMatch doubled = testLoop(context, f, t, beat, 2 * beats);
            if (doubled.valid && doubled.mids >= match.mids + kDoubledMidsLead) match = doubled;
        }
        return finding(placeLoop(context, t, beat, match));
    }
    // A window tempo read at half the beat leaves a loop of a beat under the shortest length: a
    // beat or two of the window may repeat there, more often than a phrase repeats its own. Only
    // a slow window tempo may be half of the beat.
    for (int32_t i = 0;
         repeating == 0 && tempo < kHalfReadTempo && i < std::ssize(kHalfReadLengths); ++i) {
        const LoopMatch match = testLoop(context, f, t, beat, kHalfReadLengths[i]);
        if (match.valid && match.cycles >= kHalfReadCycles && score(match) >= kMinScore)
            return finding(placeLoop(context, t, beat, match));
    }
    // A loop of a beat or two repeats too few times for these lengths to see three cycles, but
    // two of them alike: a cycle of a beat or two may repeat there (longer ones are the lengths'
    // own).
    if (repeating == 0) return std::nullopt;
    const auto shorter = LoopPlacer(context, t, beat).shorter(repeating, kMaxShortLoopBeats);
    if (!shorter || score(shorter->match) < kMinScore) return std::nullopt;
    return finding(*shorter);
}

} // namespace quillbarrow::scan::loops
