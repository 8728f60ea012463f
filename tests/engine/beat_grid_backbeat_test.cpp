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
    struct Case {
        testaudio::GrooveStyle style;
        double bpm;
        uint32_t seed;
        double firstBeat;
        int root;
        bool minor;
    };
    using testaudio::GrooveStyle;
    const Case cases[] = {
        {GrooveStyle::Trap, 141.25, 2048, 0.04, 2, true},
        {GrooveStyle::Trap, 146.25, 2050, 0.66, 0, true},
        {GrooveStyle::Trap, 151.25, 2052, 1.28, 10, false},
        {GrooveStyle::Garage, 133.625, 4020, 0.66, 6, true},
        {GrooveStyle::Breakbeat, 131.25, 2028, 1.28, 10, false},
    };
    for (const Case& c : cases) {
        testaudio::GrooveTrack t;
        t.style = c.style;
        t.bpm = c.bpm;
        t.seconds = 60.0;
        t.firstBeat = c.firstBeat;
        t.root = c.root;
        t.minor = c.minor;
        t.seed = c.seed;
        EXPECT_LT(firstBeatError(testaudio::grooveTrack(t), c.bpm, c.firstBeat), 0.020)
            << testaudio::grooveStyleName(c.style) << " " << c.bpm;
    }
}

// A swung hip-hop groove whose kick on the "and" of the third beat rings in the clap's band, and
// drum & bass whose snare ghosts fall between the beats: the beat stays where it is.
TEST(BeatGridBackbeat, OffBeatRingingWithoutABackbeatKeepsTheBeat) {
    testaudio::ClubTrack hipHop;
    hipHop.style = testaudio::ClubStyle::HipHop;
    hipHop.bpm = 97.125;
    hipHop.seconds = 60.0;
    hipHop.firstBeat = 0.79;
    hipHop.root = 5;
    hipHop.minor = true;
    hipHop.seed = 1047;
    hipHop.untunedKick = true;
    EXPECT_LT(firstBeatError(testaudio::clubTrack(hipHop), hipHop.bpm, hipHop.firstBeat), 0.020);

    testaudio::GrooveTrack dnb;
    dnb.style = testaudio::GrooveStyle::DrumAndBass;
    dnb.bpm = 168.375;
    dnb.seconds = 60.0;
    dnb.firstBeat = 1.28;
    dnb.root = 4;
    dnb.minor = false;
    dnb.seed = 3034;
    EXPECT_LT(firstBeatError(testaudio::grooveTrack(dnb), dnb.bpm, dnb.firstBeat), 0.020);
}
