// The share of the power a rise adds to the mids in frequency bins the music either side left
// near empty: another record's notes land there, the playing track's own parts made louder do not.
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
        bool own;
    };
    const Case cases[] = {
        {"another record a tritone away, as loud as the track",
         [](std::vector<float>& x) {
             addChord(x, {311.1, 370.0, 466.2}, 0.1, kFrom, kTo);
         },
         false},
        {"another record in a neighbouring key, quieter than the track",
         [](std::vector<float>& x) {
             addChord(x, {293.7, 349.2, 440.0}, 0.05, kFrom, kTo);
         },
         false},
        {"the track's chord twice as loud (a filter opening on it)",
         [](std::vector<float>& x) {
             addChord(x, {220.0, 261.6, 329.6}, 0.1, kFrom, kTo);
         },
         true},
        {"the track's drums louder (a fill)",
         [](std::vector<float>& x) {
             const auto fill =
                 testaudio::noise(0.03, static_cast<size_t>((kTo - kFrom) * kRate), 1, 8)[0];
             for (size_t i = 0; i < fill.size(); ++i)
                 x[static_cast<size_t>(kFrom * kRate) + i] += fill[i];
         },
         true},
    };
    for (const Case& c : cases) {
        auto x = playing();
        c.add(x);
        const AddedMidPower share = addedMidPower({x}, kRate, kFrom, kTo);
        EXPECT_EQ(addsOnlyWhatWasPlaying(share), c.own) << c.what << ": " << share.newShare;
        // Two channels are read as their sum.
        const AddedMidPower stereo = addedMidPower({x, x}, kRate, kFrom, kTo);
        EXPECT_NEAR(stereo.newShare, share.newShare, 1e-6) << c.what;
    }
}

TEST(FalseStartSpectrum, NoReadingWithoutBothSidesOrOnBadInput) {
    auto x = playing();
    addChord(x, {311.1, 370.0, 466.2}, 0.1, kFrom, kTo);
    const PlanarChannels mono{x};
    EXPECT_GT(addedMidPower(mono, kRate, kFrom, kTo).newShare, 0.5);
    // A rise too near either end of the audio, or too short to hold a frame between its edges.
    EXPECT_EQ(addedMidPower(mono, kRate, 2.0, 8.0).newShare, -1.0);
    EXPECT_EQ(addedMidPower(mono, kRate, 30.0, kSeconds - 1.0).newShare, -1.0);
    EXPECT_EQ(addedMidPower(mono, kRate, kFrom, kFrom + 1.0).newShare, -1.0);
    // Bad input.
    EXPECT_EQ(addedMidPower({}, kRate, kFrom, kTo).newShare, -1.0);
    EXPECT_EQ(addedMidPower({std::vector<float>{}}, kRate, kFrom, kTo).newShare, -1.0);
    EXPECT_EQ(addedMidPower(mono, 0, kFrom, kTo).newShare, -1.0);
    EXPECT_EQ(addedMidPower(mono, kRate, kTo, kFrom).newShare, -1.0);
    EXPECT_EQ(addedMidPower({x, std::vector<float>(100)}, kRate, kFrom, kTo).newShare, -1.0);
    // No reading is no judgement: the rise is not taken for the song's own.
    EXPECT_FALSE(addsOnlyWhatWasPlaying(AddedMidPower{}));
    // Silence all through adds nothing anywhere.
    const PlanarChannels silent{std::vector<float>(static_cast<size_t>(kSeconds * kRate))};
    EXPECT_EQ(addedMidPower(silent, kRate, kFrom, kTo).newShare, 0.0);
}

TEST(FalseStartSpectrum, WhatTheAddedMusicLeavesBehindAndWhereTheSongPlaysIt) {
    // Another record's chord over [kFrom, kTo), then either cut or turned down and playing on (a
    // deck brought in and lowered by the DJ's EQ). Compared with a part of the song that plays
    // the same chord at the same power, it is the song's own music again; with one that does
    // not, or quieter, it is not.
    const auto other = [](double afterAmplitude) {
        auto x = playing();
        addChord(x, {311.1, 370.0, 466.2}, 0.1, kFrom, kTo);
        addChord(x, {311.1, 370.0, 466.2}, afterAmplitude, kTo, kSeconds);
        addChord(x, {311.1, 370.0, 466.2}, 0.1, 2.0, 8.0); // the part [2, 8) s plays it
        return x;
    };
    struct Case {
        const char* what;
        double after;
        SecondsSpan part;
        bool playsOn, songsOwn;
    };
    const Case cases[] = {
        {"cut, against a part playing it", 0.0, {2.0, 8.0}, false, true},
        {"cut, against a part without it", 0.0, {9.0, 13.0}, false, false},
        {"turned down 5 dB and playing on", 0.056, {9.0, 13.0}, true, false},
        {"turned down 12 dB and playing on", 0.025, {9.0, 13.0}, false, false},
    };
    for (const Case& c : cases) {
        const SecondsSpan parts[] = {c.part};
        const AddedMidPower added = addedMidPower({other(c.after)}, kRate, kFrom, kTo, parts);
        EXPECT_TRUE(bringsNotesOfItsOwn(added)) << c.what << ": " << added.newShare;
        EXPECT_EQ(playsOnPastTheCut(added), c.playsOn) << c.what << ": " << added.keptShare;
        EXPECT_EQ(playedByTheSong(added), c.songsOwn) << c.what << ": " << added.heardInSongShare;
    }
    // Without a part given, or one reaching past the audio, nothing is said of the song; nor is
    // anything kept where nothing was added.
    const SecondsSpan past[] = {{35.0, 45.0}};
    EXPECT_EQ(addedMidPower({other(0.0)}, kRate, kFrom, kTo).heardInSongShare, -1.0);
    EXPECT_EQ(addedMidPower({other(0.0)}, kRate, kFrom, kTo, past).heardInSongShare, -1.0);
    EXPECT_EQ(addedMidPower({playing()}, kRate, kFrom, kTo).keptShare, -1.0);
    EXPECT_FALSE(playsOnPastTheCut(AddedMidPower{}));
    EXPECT_FALSE(playedByTheSong(AddedMidPower{}));
}
