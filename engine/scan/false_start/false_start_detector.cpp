#include "scan/false_start/false_start_detector.h"

#include "analysis/band_features.h"
#include "scan/false_start/false_start_grid.h"
#include "scan/false_start/false_start_rise.h"
#include "scan/false_start/false_start_rules.h"
#include "scan/false_start/false_start_shape.h"
#include "scan/false_start/false_start_spectrum.h"
#include "scan/level/level_parts.h"
#include "scan/note_text.h"
#include "scan/record_repeats.h"
#include "scan/scan_debug.h"
#include "scan/shared_band_features.h"

#include <algorithm>
#include <cstdio>

namespace quillbarrow::scan {
namespace {

using namespace false_start_rules;

constexpr size_t kMinFeatureHops = 750; // 30 s of feature rows

// Whether a silence, dropout or gap lies over [start, end) s, or a silence or gap within
// kAfterSeconds after it: a level defect over the rise is that defect, and one after it is what the
// mids stayed down over (the music either side is not the playing track).
bool overALevelDefect(const Findings& findings, double start, double end) {
    return std::any_of(findings.begin(), findings.end(), [&](const Finding& f) {
        const bool quiet = f.kind == kSilence || f.kind == kGap;
        const double until = end + (quiet ? static_cast<double>(kAfterSeconds) : 0.0);
        return (quiet || f.kind == kDropout) && f.start < until && f.end > start;
    });
}

// Why a rise is not reported, or nullptr where it is a false start. The cheap readings first.
const char* whyNot(const PlanarChannels& channels, uint32_t rate, const Options& options,
                   const std::vector<double>& windowTempos, const std::vector<BandTriple>& features,
                   const Findings& findings, const MidRise& rise, AddedNotes& added) {
    const FalseStartShape shape = falseStartShape(features, rise.first, rise.gone);
    if (!isStartedAndCut(shape)) return "not started and cut";
    added = addedNotes(channels, rate, shape.onset, shape.cut, false);
    // Where the audio ends before the seconds after the cut are heard, nothing says the playing
    // track went on under the music: a record's own last part before the set ends.
    if (added.newShare < 0.0) return "no music either side";
    if (!bringsNotesOfItsOwn(added)) return "no notes of its own";
    const auto start = static_cast<double>(rise.first), end = static_cast<double>(rise.gone);
    if (overALevelDefect(findings, start, end)) return "a level defect there";
    added = addedNotes(channels, rate, shape.onset, shape.cut);
    if (heardBefore(added)) return "heard in the minute before";
    if (playsOnTheBeatAround(beatAddedByPart(channels, rate, windowTempos, start, end)))
        return "on the beat around it";
    if (heardElsewhere(features, rise.first * kHopsPerSecond, rise.gone * kHopsPerSecond,
                       options.falseStartRiseDb))
        return "the record plays it again";
    return nullptr;
}

// With the debug output on: what every rule says of the rise, not only the first that drops it,
// so that what each rule buys can be measured over a bench's mixes.
void printEveryRule(const PlanarChannels& channels, uint32_t rate, const Options& options,
                    const std::vector<double>& windowTempos,
                    const std::vector<BandTriple>& features, const Findings& findings,
                    const MidRise& rise) {
    const FalseStartShape shape = falseStartShape(features, rise.first, rise.gone);
    const AddedNotes added = addedNotes(channels, rate, shape.onset, shape.cut);
    const auto start = static_cast<double>(rise.first), end = static_cast<double>(rise.gone);
    const bool level = overALevelDefect(findings, start, end);
    const double beat = beatAddedByPart(channels, rate, windowTempos, start, end);
    std::fprintf(stderr,
                 "false start rules %zu %zu rise %.2f cut %d sides %d notes %d level %d before %d "
                 "beat %d repeat %d new %.3f heard %.3f added %.3f\n",
                 rise.first, rise.gone, rise.riseDb, isStartedAndCut(shape), added.newShare >= 0.0,
                 bringsNotesOfItsOwn(added), !level, !heardBefore(added),
                 !playsOnTheBeatAround(beat),
                 !heardElsewhere(features, rise.first * kHopsPerSecond, rise.gone * kHopsPerSecond,
                                 options.falseStartRiseDb),
                 added.newShare, added.heardBeforeShare, beat);
}

} // namespace

void findFalseStarts(const PlanarChannels& channels, uint32_t rate, const Options& options,
                     Findings& findings, const std::vector<double>& windowTempos,
                     SharedBandFeatures* shared) {
    SharedBandFeatures own(channels, rate);
    const std::vector<BandTriple>& features = (shared ? *shared : own).get();
    if (features.size() < kMinFeatureHops) return;
    size_t clearFrom = 0; // a rise is looked for again from this second after a false start
    for (const MidRise& rise :
         findMidRises(features, options.falseStartRiseDb, options.falseStartMaxSeconds)) {
        if (scanDebug())
            printEveryRule(channels, rate, options, windowTempos, features, findings, rise);
        if (rise.first < clearFrom) continue;
        AddedNotes added;
        const char* why =
            whyNot(channels, rate, options, windowTempos, features, findings, rise, added);
        if (scanDebug())
            std::fprintf(stderr, "false start %zu-%zu s: rise %.1f dB, new %.2f, before %.2f: %s\n",
                         rise.first, rise.gone, rise.riseDb, added.newShare, added.heardBeforeShare,
                         why ? why : "reported");
        if (why) continue;
        const auto start = static_cast<double>(rise.first), end = static_cast<double>(rise.gone);
        const double confidence =
            kLeastConfidence +
            (kMostConfidence - kLeastConfidence) *
                std::clamp((added.newShare - kMinNewShare) / (1.0 - kMinNewShare), 0.0, 1.0);
        findings.push_back({kFalseStart, start, end, confidence,
                            formatNote(160,
                                       "another record's notes came in %.0f dB for %.0f s and "
                                       "went away (or a part the record plays once)",
                                       rise.riseDb, end - start)});
        clearFrom = rise.gone + 3;
    }
}

} // namespace quillbarrow::scan
