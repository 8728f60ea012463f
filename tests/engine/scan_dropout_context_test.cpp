// A fall into digital zero through the trace of a release is the music's own; a cut into zero,
// wherever in a frame it lands, is not.
#include "scan/dropout/dropout_context.h"
#include "scan/level/level_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quillbarrow::scan;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> curve(std::vector<float> head) {
    std::vector<float> level(20, -20.0f);
    level.insert(level.end(), head.begin(), head.end());
    level.insert(level.end(), 10, -120.0f);
    level.insert(level.end(), 20, -20.0f);
    return level;
}

} // namespace

TEST(DropoutContext, ZeroReachedThroughATraceIsAReleaseOnCurves) {
    struct Case {
        std::vector<float> into; // the frames from the music down to the first at zero
        bool released;
    };
    const Case cases[] = {
        {{-33.0f, -39.0f, -52.0f, -80.0f}, true},  // notes released: falling, then a trace
        {{-40.0f, -44.0f, -54.0f, -92.0f}, true},  // the same, the trace further down
        {{-25.0f, -24.0f, -27.0f, -29.0f}, false}, // a cut late in a frame of held music
        {{-24.0f, -35.0f, -32.0f}, false},         // a cut just after a dip of the music
        {{-28.0f, -27.0f, -26.0f, -60.0f}, false}, // a cut at a frame's start: trace, no release
        {{-90.0f, -94.0f}, false},                 // quiet music under a fall, no trace
        {{-20.0f}, false},                         // the music straight into zero
    };
    for (const Case& c : cases) {
        const std::vector<float> level = curve(c.into);
        const size_t zero = 20 + c.into.size();
        EXPECT_EQ(releasedIntoZero(level, 20, zero + 10), c.released) << c.into.back();
        // The run may begin at the first frame at zero: the frames before it still count.
        EXPECT_EQ(releasedIntoZero(level, zero, zero + 10), c.released) << c.into.back();
    }
    // No zero in the run, or none before its end, or a run at the start of the curve.
    const std::vector<float> level = curve({-33.0f, -39.0f, -52.0f, -80.0f});
    EXPECT_FALSE(releasedIntoZero(level, 0, 20));
    EXPECT_FALSE(releasedIntoZero(level, 20, 23));
    EXPECT_FALSE(releasedIntoZero(std::vector<float>(5, -120.0f), 0, 5));
    EXPECT_FALSE(releasedIntoZero(level, 60, 200));
}

TEST(DropoutContext, CutsAnywhereInAFrameAreNoReleaseOnAudio) {
    constexpr uint32_t rate = 44100;
    // A bass note and a chord, held, cut to digital zero at every few samples of one frame.
    const auto music = [](size_t i) {
        const double t = static_cast<double>(i) / rate;
        return 0.3 * std::sin(2 * kPi * 55.0 * t) + 0.1 * std::sin(2 * kPi * 440.0 * t) +
               0.05 * std::sin(2 * kPi * 660.0 * t);
    };
    for (size_t offset = 0; offset < 441; offset += 5) {
        std::vector<float> samples(rate);
        const size_t cut = rate / 2 + offset;
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = i >= cut && i < cut + rate / 10 ? 0.0f : static_cast<float>(music(i));
        const LevelFrames lf = levelFrames(samples, rate);
        EXPECT_FALSE(releasedIntoZero(lf.level, 45, 60)) << offset;
    }
    // The same notes decaying and then released to zero over 25 ms, the release ending 2 ms into
    // a frame: the last millisecond of a release holds so little that the frame is a trace.
    std::vector<float> samples(rate);
    const double end = 0.502, release = 0.025;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        double gain = t < 0.3 ? 1.0 : std::exp(-(t - 0.3) / 0.08);
        if (t >= end - release) gain *= std::max(0.0, (end - t) / release);
        if (t >= 0.6) gain = 1.0;
        samples[i] = static_cast<float>(gain * music(i));
    }
    const LevelFrames lf = levelFrames(samples, rate);
    EXPECT_TRUE(releasedIntoZero(lf.level, 45, 60));
}

// A rest ends on the next note, which may be quieter than the music around it: the sound comes
// back where the level steps up after the fall's floor, not where it regains the context.
TEST(DropoutContext, TheSoundComesBackWhereTheLevelStepsUpAfterTheFloor) {
    struct Case {
        std::vector<float> run; // the run's frames, from frame 0; the music follows at -20 dB
        size_t back;
    };
    const Case cases[] = {
        {{-30.0f, -40.0f, -42.0f, -41.0f, -26.0f, -27.0f}, 4}, // a quieter note in frame 4
        {{-30.0f, -40.0f, -42.0f, -36.0f, -27.0f, -27.0f}, 4}, // its rise split, the more in 4
        {{-30.0f, -40.0f, -42.0f, -32.0f, -28.0f, -27.0f}, 3}, // … the more in frame 3
        {{-28.0f, -40.0f, -42.0f, -40.0f, -38.0f, -36.0f}, 6}, // no step: back at the run's end
        {{-42.0f, -28.0f, -45.0f, -44.0f, -30.0f, -31.0f}, 4}, // a rise before the floor is none
    };
    for (const Case& c : cases) {
        std::vector<float> level = c.run;
        level.insert(level.end(), 10, -20.0f);
        EXPECT_EQ(soundComesBack(level, 0, c.run.size()), c.back) << c.run[3];
    }
    // Runs at the curve's end, or empty.
    const std::vector<float> level{-20.0f, -40.0f, -41.0f};
    EXPECT_EQ(soundComesBack(level, 1, 3), 2u);
    EXPECT_EQ(soundComesBack(level, 2, 2), 2u);
}
