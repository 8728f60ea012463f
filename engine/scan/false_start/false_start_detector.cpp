#include "scan/false_start/false_start_detector.h"

#include "analysis/band_features.h"
#include "scan/false_start/false_start_grid.h"
#include "scan/false_start/false_start_shape.h"
#include "scan/false_start/false_start_spectrum.h"
#include "scan/level/level_parts.h"
#include "scan/note_text.h"
#include "scan/record_repeats.h"
#include "scan/shared_band_features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace quillbarrow::scan {
namespace {

constexpr size_t kMinFeatureHops = 750; // 30 s of feature rows
// The seconds before a rise give the level it rose over. In a recording's first seconds the
// playing track's own parts come in one after another (an intro's percussion, then its music),
// and no level holds yet: a rise is looked for once the level of the seconds before it was
// read after them.
constexpr size_t kFalseStartBaseSeconds = 8;
constexpr size_t kFalseStartFirstSecond = 16;
constexpr double kFalseStartFloorDb = -60.0;
constexpr double kFalseStartGoneDb = 1.5; // back to within this much of the base level
constexpr double kFalseStartHeldMarginDb = 1.0;
constexpr double kFalseStartFallDb = 3.0; // what a track at a playing level adds to the mids
constexpr double kFalseStartConfidenceDb = 15.0;
// The mids have gone away when they stay down: over the seconds after the end, their median lies
// nearer the base level than the level of the rise. The end of a breakdown lifts the mids a few
// dB when the drums come back, and a fill or a mute a few seconds later dips them for a moment;
// there the music stays at the risen level.
constexpr size_t kFalseStartAfterSeconds = 8;
// The level the music had before the base is read over this many seconds; a base this far under
// it is a quieter part of the song, and a rise to within this much of it the song coming back.
constexpr size_t kFalseStartEarlierSeconds = 16;
constexpr double kFalseStartEarlierDipDb = 3.0;
constexpr double kFalseStartReturnDb = 2.0;
// The same holds after the fall: the level of this many seconds after those the mids stayed down
// over, where it lies as far over the base and as near the risen level, is the song's full part
// back after a breakdown.
constexpr size_t kFalseStartLaterSeconds = 16;
// A track started comes in at once: its mids rise this much within two seconds around the start.
// Another track's drums faded in along the beat, as in a clash, rise over bars instead (at most
// 2.3 dB in any two seconds in generated club mixes, against 3.1 dB and more for a started track).
constexpr double kFalseStartStepDb = 2.75;
constexpr size_t kFalseStartStepSeconds = 2;
constexpr size_t kFalseStartStepLead = 2; // the step may begin this many seconds before the start

// Whether the mids in the seconds from `end` on (as many as there are, up to eight) have a median
// nearer the base level `base` than the risen level `risen`.
bool stayedDown(const std::vector<double>& mids, size_t end, double base, double risen) {
    const size_t to = std::min(mids.size(), end + kFalseStartAfterSeconds);
    std::vector<double> after(mids.begin() + static_cast<std::ptrdiff_t>(end),
                              mids.begin() + static_cast<std::ptrdiff_t>(to));
    const auto mid = after.begin() + static_cast<std::ptrdiff_t>(after.size() / 2);
    std::nth_element(after.begin(), mid, after.end());
    return *mid - base < risen - *mid;
}

// Whether mids risen to `risen` at second `v` over a base `base` only come back to the level the
// music had before the base: a quieter part of the song (a half-time groove, a breakdown) and the
// full groove returning, where another track started adds to the song's own level.
bool backToEarlier(const std::vector<double>& mids, size_t v, double base, double risen) {
    if (v < kFalseStartBaseSeconds + kFalseStartEarlierSeconds) return false;
    std::vector<double> earlier(
        mids.begin() +
            static_cast<std::ptrdiff_t>(v - kFalseStartBaseSeconds - kFalseStartEarlierSeconds),
        mids.begin() + static_cast<std::ptrdiff_t>(v - kFalseStartBaseSeconds));
    const auto mid = earlier.begin() + static_cast<std::ptrdiff_t>(earlier.size() / 2);
    std::nth_element(earlier.begin(), mid, earlier.end());
    return *mid - base >= kFalseStartEarlierDipDb && std::abs(risen - *mid) <= kFalseStartReturnDb;
}

// Whether mids risen to `risen` over a base `base`, after staying down past second `end`, come
// back to that level over the seconds after: the fall was a quieter part of the song (a
// breakdown) between two full ones, where a track started and cut leaves the playing one at the
// level it had before the rise.
bool backToRisenLater(const std::vector<double>& mids, size_t end, double base, double risen) {
    const size_t from = end + kFalseStartAfterSeconds;
    if (from + kFalseStartLaterSeconds > mids.size()) return false;
    std::vector<double> later(mids.begin() + static_cast<std::ptrdiff_t>(from),
                              mids.begin() +
                                  static_cast<std::ptrdiff_t>(from + kFalseStartLaterSeconds));
    const auto mid = later.begin() + static_cast<std::ptrdiff_t>(later.size() / 2);
    std::nth_element(later.begin(), mid, later.end());
    return *mid - base >= kFalseStartEarlierDipDb && std::abs(risen - *mid) <= kFalseStartReturnDb;
}

} // namespace

void findFalseStarts(const PlanarChannels& channels, uint32_t rate, const Options& options,
                     Findings& findings, const std::vector<double>& windowTempos,
                     SharedBandFeatures* shared) {
    SharedBandFeatures own(channels, rate);
    const std::vector<BandTriple>& features = (shared ? *shared : own).get();
    if (features.size() < kMinFeatureHops) return;
    const size_t seconds = features.size() / kHopsPerSecond;
    std::vector<double> mids(seconds);
    for (size_t s = 0; s < seconds; ++s) {
        double sum = 0.0;
        for (size_t h = 0; h < kHopsPerSecond; ++h) sum += features[s * kHopsPerSecond + h][1];
        mids[s] = sum / kHopsPerSecond * kMidsToDb;
    }
    const auto mean3 = [&](size_t s) { return (mids[s] + mids[s + 1] + mids[s + 2]) / 3.0; };

    size_t judgedEnd = 0;
    for (size_t v = kFalseStartFirstSecond; v + 6 < seconds;) {
        std::array<double, 7> base;
        std::copy(mids.begin() + static_cast<std::ptrdiff_t>(v - kFalseStartBaseSeconds),
                  mids.begin() + static_cast<std::ptrdiff_t>(v - 1), base.begin());
        std::sort(base.begin(), base.end());
        const double g = base[3];
        if (g < kFalseStartFloorDb) {
            ++v;
            continue;
        }
        bool held = mean3(v) >= g + options.falseStartRiseDb;
        double rise = 0.0;
        for (size_t s = v; s < v + 5; ++s) {
            held = held && mids[s] >= g + options.falseStartRiseDb - kFalseStartHeldMarginDb;
            rise = std::max(rise, mids[s] - g);
        }
        bool stepped = false;
        for (size_t s = v - kFalseStartStepLead; s <= v + 1 && !stepped; ++s)
            stepped = mids[s + kFalseStartStepSeconds] - mids[s] >= kFalseStartStepDb;
        if (!held || !stepped) {
            ++v;
            continue;
        }
        double risen = 0.0;
        for (size_t s = v; s < v + 5; ++s) risen += mids[s] / 5.0;
        // Gone: back at the base level, or three seconds each as far under the held level as a
        // track at a playing level adds. The playing track need not come back to the level it
        // had before the rise: an intro or a breakdown it was started over has moved on.
        const auto cutOff = [&](size_t i) {
            return std::max({mids[i], mids[i + 1], mids[i + 2]}) <= risen - kFalseStartFallDb;
        };
        size_t end = 0;
        for (size_t i = v + 5;
             i + 2 < seconds &&
             static_cast<double>(i) <= static_cast<double>(v) + options.falseStartMaxSeconds;
             ++i)
            if (mean3(i) <= g + kFalseStartGoneDb || cutOff(i)) {
                end = i;
                break;
            }
        if (end == 0 || !stayedDown(mids, end, g, risen)) {
            ++v;
            continue;
        }
        // Where the mids only come back to the level of the song's full part before or after a
        // quieter one, that part is what the added music is heard against.
        std::vector<SecondsSpan> songParts;
        if (backToEarlier(mids, v, g, risen))
            songParts.push_back(
                {static_cast<double>(v - kFalseStartBaseSeconds - kFalseStartEarlierSeconds),
                 static_cast<double>(v - kFalseStartBaseSeconds)});
        if (backToRisenLater(mids, end, g, risen))
            songParts.push_back(
                {static_cast<double>(end + kFalseStartAfterSeconds),
                 static_cast<double>(end + kFalseStartAfterSeconds + kFalseStartLaterSeconds)});
        // A rise judged not to be a track started and cut is judged whole: a later second of
        // the same rise, ending at the same second, reads a later part of a fade-in as its onset.
        // Music on the grid of the music around it that lifts the mids alone, or every band alike,
        // is the song's own part, and so is music that only lifts what the music either side
        // plays (a filter opening, a fill).
        const double startSec = static_cast<double>(v);
        const double endSec = static_cast<double>(end);
        double beatAdded = -1.0; // read once the shape passes, and kept for the note
        AddedMidPower added;     // likewise
        const auto songsOwn = [&] {
            const FalseStartShape shape = falseStartShape(features, v, end);
            if (!isStartedAndCut(shape)) return true;
            // The spectra first: the beat's reading costs far more.
            added = addedMidPower(channels, rate, shape.onset, shape.cut, songParts);
            // Where the audio ends before the seconds after the cut are heard, nothing says the
            // playing track went on under the music: a record's own last part before the set ends.
            if (!heardBothSides(added) || addsOnlyWhatWasPlaying(added) || playsOnPastTheCut(added))
                return true;
            beatAdded = beatAddedByPart(channels, rate, windowTempos, startSec, endSec);
            return !soundsLikeAnotherRecord(shape, beatAdded);
        };
        if (end == judgedEnd || songsOwn()) {
            judgedEnd = end;
            ++v;
            continue;
        }
        // Mids that only come back to a level the song holds before or after a quieter part are
        // the song coming back, unless the music brings notes that neither the seconds around it
        // nor that part play.
        if (!songParts.empty() && (!bringsNotesOfItsOwn(added) || playedByTheSong(added))) {
            ++v;
            continue;
        }
        // A level defect over the rise is that defect; a silence or gap in the seconds after it
        // is what the mids stayed down over, and the music either side is not the playing track.
        const bool covered = std::any_of(findings.begin(), findings.end(), [&](const Finding& f) {
            const bool quiet = f.kind == kSilence || f.kind == kGap;
            const double until =
                endSec + (quiet ? static_cast<double>(kFalseStartAfterSeconds) : 0.0);
            return (quiet || f.kind == kDropout) && f.start < until && f.end > startSec;
        });
        // A rise the record plays again, band for band, is the record's own part.
        const bool ownPart =
            !covered && heardElsewhere(features, v * kHopsPerSecond, end * kHopsPerSecond,
                                       options.falseStartRiseDb);
        if (!covered && !ownPart) {
            double confidence = std::min(0.4 + rise / kFalseStartConfidenceDb, 1.0);
            std::string note =
                formatNote(128, "another track's mids came in %.0f dB for %.0f s and went away",
                           rise, endSec - startSec);
            // What plays on the grid of the music around it may be the song's own part, so it is
            // reported but not as surely as a track started off that grid.
            if (addsNoBeatOfItsOwn(beatAdded) && !bringsNotesOfItsOwn(added)) {
                appendNote(note, 128,
                           " — on the beat of the music around it: could be the song's own");
                confidence = std::min(confidence, kDubiousConfidence);
            }
            findings.push_back({kFalseStart, startSec, endSec, confidence, std::move(note)});
        }
        v = end + 3;
    }
}

} // namespace quillbarrow::scan
