// Grooves whose loudest full-band hits fall half a beat off the beat (off-beat kicks under hats
// on every sixteenth) keep their grid on the beat, told by the backbeat's clap or snare; grooves
// whose off-beat kick rings in the same bands keep theirs too.

#include "analysis/beat_grid.h"
#include "support/club_music.h"
#include "support/groove_music.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace quillbarrow;

namespace {

constexpr uint32_t kRate = 11025;

// Distance of the grid's beat 0 from the nearest true beat, in seconds.
double firstBeatError(const std::vector<float>& audio, double bpm, double firstBeat) {
    const BeatGridEstimate g = estimateBeatGrid({audio}, kRate, 0.0, 60.0, bpm, 3.0, -1.0);
    if (!g.valid) return 1.0;
    return std::abs(std::remainder(g.firstBeatSeconds - firstBeat, 60.0 / bpm));
}

} // namespace

// Trap (kicks on the "and" of the third beat and a sixteenth before a beat, one clap a bar),
// a two-step garage kick and a broken beat: each once read half a beat off.
TEST(BeatGridBackbeat, OffBeatKicksUnderBusyHatsKeepTheBeat) {
    using testaudio::GrooveStyle;
    const testaudio::GrooveTrack cases[] = {
        {.style = GrooveStyle::Trap, .bpm = 141.25, .firstBeat = 0.04, .root = 2, .seed = 2048},
        {.style = GrooveStyle::Trap, .bpm = 146.25, .firstBeat = 0.66, .root = 0, .seed = 2050},
        {.style = GrooveStyle::Trap,
         .bpm = 151.25,
         .firstBeat = 1.28,
         .root = 10,
         .minor = false,
         .seed = 2052},
        {.style = GrooveStyle::Garage, .bpm = 133.625, .firstBeat = 0.66, .root = 6, .seed = 4020},
        {.style = GrooveStyle::Breakbeat,
         .bpm = 131.25,
         .firstBeat = 1.28,
         .root = 10,
         .minor = false,
         .seed = 2028},
    };
    for (const testaudio::GrooveTrack& t : cases)
        EXPECT_LT(firstBeatError(testaudio::grooveTrack(t), t.bpm, t.firstBeat), 0.020)
            << testaudio::grooveStyleName(t.style) << " " << t.bpm;
}

// A swung hip-hop groove whose kick on the "and" of the third beat rings in the clap's band, and
// drum & bass whose snare ghosts fall between the beats: the beat stays where it is.
TEST(BeatGridBackbeat, OffBeatRingingWithoutABackbeatKeepsTheBeat) {
    const testaudio::ClubTrack hipHop{.style = testaudio::ClubStyle::HipHop,
                                      .bpm = 97.125,
                                      .seconds = 60.0,
                                      .firstBeat = 0.79,
                                      .root = 5,
                                      .seed = 1047,
                                      .untunedKick = true};
    EXPECT_LT(firstBeatError(testaudio::clubTrack(hipHop), hipHop.bpm, hipHop.firstBeat), 0.020);

    const testaudio::GrooveTrack dnb{.style = testaudio::GrooveStyle::DrumAndBass,
                                     .bpm = 168.375,
                                     .firstBeat = 1.28,
                                     .root = 4,
                                     .minor = false,
                                     .seed = 3034};
    EXPECT_LT(firstBeatError(testaudio::grooveTrack(dnb), dnb.bpm, dnb.firstBeat), 0.020);
}
