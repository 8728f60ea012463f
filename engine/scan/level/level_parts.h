#pragma once

#include "analysis/band_features.h"
#include "model/audio_graph.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Readings of the level curve and the band levels that the silence, dropout and gap judgements
// share: the context a frame is measured against, and whether the music either side of a fall is
// one part of the song or two.
namespace quillbarrow::scan {

inline constexpr size_t kHopsPerSecond = 25;        // rows of the band features a second
inline constexpr double kNearExcludedSeconds = 0.5; // … without the 0.5 s around the frame
inline constexpr double kDubiousConfidence = 0.55;  // cap of dropouts that may be the record itself
inline constexpr const char* kLeftOutNote =
    " — the bar beside it rests here but for a note: could be the "
    "song leaving it out";
inline constexpr double kMidsToDb = kBandFeatureNatsToDb;
inline constexpr double kBeatsPerBar = 4.0;
inline constexpr double kGapBandQuietDb = 30.0; // a band this far under the loudest holds no music
// A produced stop or drop sits between two parts of the song: a breakdown before it and the
// drums back after it, or the other way round. Where the band levels of the seconds before a
// fall and after it differ this much in some band, the fall is the song's structure; where the
// same music goes on either side, it is the mix losing sound.
inline constexpr double kSideSeconds = 2.0;
// The parts either side of a stop are told apart over bars, not seconds: sparse music (a trap
// beat, a half-time bass line) differs more than the parts' own difference from one two-second
// stretch to the next.
inline constexpr double kStopSideBars = 2.0;

// How the band levels of a side are averaged over its rows: the mean of the log levels, or the
// level of the mean power.
enum class SideMean { Log, Power };

// Context medians at every `stride`-th frame, held for the frames in between.
std::vector<float> heldContext(const std::vector<float>& level, size_t stride, size_t radius,
                               size_t excluded);

// Band levels (dB) of the rows of `rows` (from `first` s on) in [a, b) s.
std::array<double, 3> bandLevels(const std::vector<BandTriple>& rows, double first, double a,
                                 double b, SideMean how = SideMean::Log);

// Whether the music of the `side` seconds before [start, end) and after it differ in some band
// that holds music: the fall lies between two parts of the song.
bool betweenParts(const PlanarChannels& channels, uint32_t rate, double start, double end,
                  double side = kSideSeconds, SideMean how = SideMean::Log);

// Whether the loudest frame inside frames [start, end) of `level`, its edges left out, lies no
// more than kPassageNoteDb under the median level of the seconds either side of the stretch.
bool noteAsLoudAsAround(const std::vector<float>& level, double frameSeconds, size_t start,
                        size_t end);

} // namespace quillbarrow::scan
