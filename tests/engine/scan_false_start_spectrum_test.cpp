// The share of the power a rise adds to the mids in frequency bins the music either side left
// near empty: another record's notes land there, the playing track's own parts made louder do not;
// and whether the minute before plays those notes: the record's own part again.
#include "scan/false_start/false_start_spectrum.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

constexpr uint32_t kRate = kAnalysisRate;
constexpr double kSeconds = 40.0;
constexpr double kFrom = 16.0, kTo = 22.0;

void addChord(std::vector<float>& x, std::initializer_list<double> hz, double amplitude,
              double from, double to) {
    for (size_t i = static_cast<size_t>(from * kRate);
         i < static_cast<size_t>(to * kRate) && i < x.size(); ++i)
        for (const double f : hz)
            x[i] += static_cast<float>(
                amplitude * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / kRate));
}

// The playing track: an A-minor chord over quiet noise (its drums) all along.
std::vector<float> playing() {
    auto x = testaudio::noise(0.02, static_cast<size_t>(kSeconds * kRate), 1, 7)[0];
    addChord(x, {220.0, 261.6, 329.6}, 0.1, 0.0, kSeconds);
    return x;
}

} // namespace

TEST(FalseStartSpectrum, AnotherRecordsNotesAreNewTheTracksOwnPartsAreNot) {
    struct Case {
        const char* what;
        void (*add)(std::vector<float>&);
        bool another;
    };
    const Case cases[] = {
        {"another record a tritone away, as loud as the track",
         [](std::vector<float>& x) {
             addChord(x, {311.1, 370.0, 466.2}, 0.1, kFrom, kTo);
         },
         true},
        {"another record in a neighbouring key, quieter than the track",
         [](std::vector<float>& x) {
             addChord(x, {293.7, 349.2, 440.0}, 0.05, kFrom, kTo);
         },
         true},
        {"the track's chord twice as loud (a filter opening on it)",
         [](std::vector<float>& x) {
             addChord(x, {220.0, 261.6, 329.6}, 0.1, kFrom, kTo);
         },
         false},
        {"the track's drums louder (a fill)",
         [](std::vector<float>& x) {
             const auto fill =
                 testaudio::noise(0.03, static_cast<size_t>((kTo - kFrom) * kRate), 1, 8)[0];
             for (size_t i = 0; i < fill.size(); ++i)
                 x[static_cast<size_t>(kFrom * kRate) + i] += fill[i];
         },
         false},
    };
    for (const Case& c : cases) {
        auto x = playing();
        c.add(x);
        const AddedNotes added = addedNotes({x}, kRate, kFrom, kTo);
        EXPECT_EQ(bringsNotesOfItsOwn(added), c.another) << c.what << ": " << added.newShare;
        // Two channels are read as their sum.
        const AddedNotes stereo = addedNotes({x, x}, kRate, kFrom, kTo);
        EXPECT_NEAR(stereo.newShare, added.newShare, 1e-6) << c.what;
    }
}

TEST(FalseStartSpectrum, NoReadingWithoutBothSidesOrOnBadInput) {
    auto x = playing();
    addChord(x, {311.1, 370.0, 466.2}, 0.1, kFrom, kTo);
    const PlanarChannels mono{x};
    EXPECT_GT(addedNotes(mono, kRate, kFrom, kTo).newShare, 0.5);
    // A rise too near either end of the audio, or too short to hold a frame between its edges.
    EXPECT_EQ(addedNotes(mono, kRate, 2.0, 8.0).newShare, -1.0);
    EXPECT_EQ(addedNotes(mono, kRate, 30.0, kSeconds - 1.0).newShare, -1.0);
    EXPECT_EQ(addedNotes(mono, kRate, kFrom, kFrom + 1.0).newShare, -1.0);
    // Bad input.
    EXPECT_EQ(addedNotes({}, kRate, kFrom, kTo).newShare, -1.0);
    EXPECT_EQ(addedNotes({std::vector<float>{}}, kRate, kFrom, kTo).newShare, -1.0);
    EXPECT_EQ(addedNotes(mono, 0, kFrom, kTo).newShare, -1.0);
    EXPECT_EQ(addedNotes(mono, kRate, kTo, kFrom).newShare, -1.0);
    EXPECT_EQ(addedNotes({x, std::vector<float>(100)}, kRate, kFrom, kTo).newShare, -1.0);
    // No reading brings no notes, and nothing is heard before it.
    EXPECT_FALSE(bringsNotesOfItsOwn(AddedNotes{}));
    EXPECT_FALSE(heardBefore(AddedNotes{}));
    // Silence all through adds nothing anywhere.
    const PlanarChannels silent{std::vector<float>(static_cast<size_t>(kSeconds * kRate))};
    EXPECT_EQ(addedNotes(silent, kRate, kFrom, kTo).newShare, 0.0);
}

TEST(FalseStartSpectrum, NotesTheMinuteBeforePlaysAreTheRecordsOwn) {
    // Another chord over [kFrom, kTo); the stretch [2, 8) s plays it too, as loud or 6 dB
    // quieter, or not at all.
    struct Case {
        double earlier;
        bool heard;
    };
    const Case cases[] = {{0.1, true}, {0.05, false}, {0.0, false}};
    for (const Case& c : cases) {
        auto x = playing();
        addChord(x, {311.1, 370.0, 466.2}, 0.1, kFrom, kTo);
        if (c.earlier > 0.0) addChord(x, {311.1, 370.0, 466.2}, c.earlier, 2.0, 8.0);
        const AddedNotes added = addedNotes({x}, kRate, kFrom, kTo);
        EXPECT_TRUE(bringsNotesOfItsOwn(added)) << c.earlier;
        EXPECT_EQ(heardBefore(added), c.heard) << c.earlier << ": " << added.heardBeforeShare;
        // Without the look back, nothing is searched.
        EXPECT_EQ(addedNotes({x}, kRate, kFrom, kTo, false).heardBeforeShare, 0.0);
    }
}
