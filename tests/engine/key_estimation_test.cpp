#include "analysis/key_estimation.h"
#include "support/club_music.h"
#include "support/groove_music.h"
#include "support/music_signals.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

using namespace quillbarrow;

namespace {

constexpr uint32_t kRate = 11025;

std::vector<float> mono(const PlanarChannels& channels) {
    return channels.front();
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

double midiHz(double midi) {
    return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

// Adds a tone of `harmonics` harmonics (the h-th at 1/h) with a fast attack and an exponential
// decay.
void addTone(std::vector<float>& x, double at, double seconds, double hz, double level,
             double decay, int harmonics) {
    const auto from = static_cast<size_t>(at * kRate);
    const auto length = static_cast<size_t>(seconds * kRate);
    for (size_t i = 0; i < length && from + i < x.size(); ++i) {
        const double t = double(i) / kRate;
        const double env = std::min(1.0, t / 0.005) * std::exp(-t / decay);
        double v = 0.0;
        for (int h = 1; h <= harmonics; ++h) v += std::sin(2.0 * std::numbers::pi * hz * h * t) / h;
        x[from + i] += static_cast<float>(level * env * v);
    }
}

// A loop of chords, one per bar of two seconds: each chord's tones (semitones above the tonic)
// around middle C, and a bass with a saw-like stack of harmonics playing on each beat the tone
// of the chord `walk` names (by default its first).
std::vector<float> chordLoop(int root, const std::vector<std::vector<int>>& chords, double seconds,
                             const std::vector<size_t>& walk = {0}) {
    constexpr double kBar = 2.0;
    std::vector<float> x(static_cast<size_t>(seconds * kRate), 0.0f);
    for (int bar = 0; bar * kBar < seconds; ++bar) {
        const auto& chord = chords[size_t(bar) % chords.size()];
        for (const int interval : chord)
            addTone(x, bar * kBar, kBar, midiHz(48 + root + interval), 0.06, 1.5, 4);
        for (int beat = 0; beat < 4; ++beat)
            addTone(x, bar * kBar + beat * kBar / 4, kBar / 4,
                    midiHz(36 + root + chord[walk[size_t(beat) % walk.size()]] % 12), 0.1, 0.3, 6);
    }
    return x;
}

} // namespace

// Every major and minor key: the cadence's tonic and mode are found.
TEST(KeyEstimation, CadencesInAllTwentyFourKeys) {
    for (bool minor : {false, true}) {
        for (int root = 0; root < 12; ++root) {
            const auto x = testaudio::chordProgression(root, minor, kRate, 16.0);
            const key::KeyEstimate k = key::estimate(x);
            EXPECT_EQ(k.root, root) << "root " << root << (minor ? " minor" : " major");
            EXPECT_EQ(k.minor, minor) << "root " << root << (minor ? " minor" : " major");
            EXPECT_GT(k.confidence, 0.05);
            EXPECT_LE(k.confidence, 1.0);
        }
    }
}

TEST(KeyEstimation, TooLittleAudioOrSilenceHasNoKey) {
    auto x = testaudio::chordProgression(0, false, kRate, 2.0);
    x.resize(16383); // one sample short of the first whole 4096-point frame set
    EXPECT_EQ(key::estimate(x).root, -1);
    EXPECT_EQ(key::estimate(x).confidence, 0.0);
    x = testaudio::chordProgression(0, false, kRate, 2.0);
    x.resize(16384);
    EXPECT_EQ(key::estimate(x).root, 0);

    for (size_t n : {size_t{0}, size_t{16384}, size_t{kRate * 30}}) {
        const key::KeyEstimate k = key::estimate(std::vector<float>(n, 0.0f));
        EXPECT_EQ(k.root, -1) << n;
        EXPECT_FALSE(k.minor);
        EXPECT_EQ(k.confidence, 0.0);
    }
}

// Club tracks whose kicks sound a pitch a quarter tone off any note of the key, under long
// pads, a moving bass and plucks: the drums do not decide the key.
TEST(KeyEstimation, KicksTunedToNoNoteDoNotDecideTheKey) {
    struct Case {
        int root;
        bool minor;
        testaudio::ClubStyle style;
    };
    using testaudio::ClubStyle;
    const Case cases[] = {{0, false, ClubStyle::House},    {3, false, ClubStyle::Techno},
                          {8, false, ClubStyle::Dubstep},  {2, true, ClubStyle::HipHop},
                          {10, true, ClubStyle::HalfTime}, {1, true, ClubStyle::DrumAndBass}};
    for (const Case& c : cases) {
        testaudio::ClubTrack t;
        t.style = c.style;
        t.bpm = 126.0;
        t.seconds = 30.0;
        t.root = c.root;
        t.minor = c.minor;
        t.untunedKick = true;
        const key::KeyEstimate k = key::estimate(testaudio::clubTrack(t));
        EXPECT_EQ(k.root, c.root) << c.root << (c.minor ? "m" : "");
        EXPECT_EQ(k.minor, c.minor) << c.root << (c.minor ? "m" : "");
    }
}

// A steady level or a rumble below the pitched range has no key.
TEST(KeyEstimation, NoTonalContentHasNoKey) {
    const std::vector<float> level(kRate * 20, 0.4f);
    const auto rumble = mono(testaudio::sine(15.0, 0.5, kRate, kRate * 20, 1));
    for (const auto* x : {&level, &rumble}) {
        const key::KeyEstimate k = key::estimate(*x);
        EXPECT_EQ(k.root, -1);
        EXPECT_EQ(k.confidence, 0.0);
    }
}

// A single pitch class fits the major and the minor profile on it almost equally; the tie
// rule puts major first and the confidence is nearly nothing.
TEST(KeyEstimation, PureToneNamesItsPitchClassWithLittleConfidence) {
    const auto x = mono(testaudio::sine(440.0, 0.5, kRate, kRate * 5, 1));
    const key::KeyEstimate k = key::estimate(x);
    EXPECT_EQ(k.root, 9);
    EXPECT_FALSE(k.minor);
    EXPECT_GE(k.confidence, 0.0);
    EXPECT_LT(k.confidence, 0.01);
}

// NaN and infinite samples (a damaged float file) add nothing; the rest still names the key.
TEST(KeyEstimation, DamagedSamplesDoNotDecideTheKey) {
    auto x = testaudio::chordProgression(4, true, kRate, 16.0);
    for (size_t i = 0; i < 2000; ++i) x[kRate * 3 + i] = std::numeric_limits<float>::quiet_NaN();
    x[kRate * 9] = -std::numeric_limits<float>::infinity();
    const key::KeyEstimate k = key::estimate(x);
    EXPECT_EQ(k.root, 4);
    EXPECT_TRUE(k.minor);
    x[kRate * 12] = 1e30f; // finite, but the squares of its magnitudes are not
    EXPECT_EQ(key::estimate(x).root, 4);
    EXPECT_EQ(
        key::estimate(std::vector<float>(kRate * 5, std::numeric_limits<float>::quiet_NaN())).root,
        -1);
}

TEST(KeyEstimation, SegmentsFollowAKeyChange) {
    // 40 s of C major, then 40 s of F♯ minor, in 20-second windows.
    const auto x = concat(testaudio::chordProgression(0, false, kRate, 40.0),
                          testaudio::chordProgression(6, true, kRate, 40.0));
    const auto segments = key::estimateSegments(x, 20.0);
    ASSERT_EQ(segments.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(segments[i].root, i < 2 ? 0 : 6) << i;
        EXPECT_EQ(segments[i].minor, i >= 2) << i;
    }
}

TEST(KeyEstimation, SegmentWindowsAreWholeAndAtLeastTenSeconds) {
    const auto x = testaudio::chordProgression(7, false, kRate, 95.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double window;
        size_t segments;
        const char* why;
    };
    const Case cases[] = {
        {5.0, 9, "widened to 10 s; the last 5 s are not analysed"},
        {10.0, 9, "the last 5 s are not analysed"},
        {30.0, 3, "whole windows only"},
        {95.0, 1, "one window of the whole buffer"},
        {95.00004, 1, "1047375.4 samples: the whole-sample window is the buffer"},
        {95.01, 0, "longer than the audio"},
        {-3.0, 9, "widened like any short window"},
        {-inf, 9, "widened like any short window"},
        {nan, 0, "not a length"},
        {inf, 0, "longer than the audio"},
        {1e300, 0, "longer than the audio, and past any integer type"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(key::estimateSegments(x, c.window).size(), c.segments)
            << c.window << ": " << c.why;
    EXPECT_TRUE(key::estimateSegments(std::vector<float>{}, 10.0).empty());
}

// A window's segment is exactly the estimate of that stretch on its own, and the whole-buffer
// estimate (split over threads) equals the one-window segmentation (on one thread).
TEST(KeyEstimation, ResultsDoNotDependOnHowTheWorkIsSplit) {
    const auto x = concat(testaudio::chordProgression(2, false, kRate, 100.0),
                          testaudio::chordProgression(9, true, kRate, 100.0));
    ASSERT_EQ(x.size(), size_t{200} * kRate);

    const auto segments = key::estimateSegments(x, 25.0);
    ASSERT_EQ(segments.size(), 8u);
    const size_t w = 25 * kRate;
    for (size_t i = 0; i < segments.size(); ++i) {
        const key::KeyEstimate alone = key::estimate(std::span(x).subspan(i * w, w));
        EXPECT_EQ(segments[i].root, alone.root);
        EXPECT_EQ(segments[i].minor, alone.minor);
        EXPECT_EQ(segments[i].confidence, alone.confidence);
    }

    const key::KeyEstimate whole = key::estimate(x);
    const auto single = key::estimateSegments(x, 200.0);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(whole.root, single[0].root);
    EXPECT_EQ(whole.minor, single[0].minor);
    EXPECT_EQ(whole.confidence, single[0].confidence);

    // Several callers at once get the same answer.
    std::vector<key::KeyEstimate> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&] { r = key::estimate(x); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        EXPECT_EQ(r.root, whole.root);
        EXPECT_EQ(r.confidence, whole.confidence);
    }
}

// Loops whose most-played chord is not the tonic's. A minor vamp on its seventh degree
// (i–VII–VI–VII): the seventh degree's major chord sounds half the time, yet its key's scale
// lacks the minor key's sixth, and the relative major's own chord never sounds while the bass
// plays the minor tonic. A major loop (I–V–vi–IV) whose bass plays the tonic and the relative
// minor's tonic alike: the profiles choose.
TEST(KeyEstimation, LoopsAroundAnotherChordKeepTheirKey) {
    struct Case {
        std::vector<std::vector<int>> chords;
        bool minor;
        const char* loop;
    };
    const Case cases[] = {
        {{{0, 3, 7}, {10, 14, 17}, {8, 12, 15}, {10, 14, 17}}, true, "i-VII-VI-VII"},
        {{{0, 4, 7}, {7, 11, 14}, {9, 12, 16}, {5, 9, 12}}, false, "I-V-vi-IV"},
    };
    for (const Case& c : cases)
        for (const int root : {2, 9, 11, 5}) {
            const key::KeyEstimate k = key::estimate(chordLoop(root, c.chords, 32.0));
            EXPECT_EQ(k.root, root) << c.loop << " on " << root;
            EXPECT_EQ(k.minor, c.minor) << c.loop << " on " << root;
        }
}

// Loops whose notes fit a key and its relative major or minor about equally, under a bass that
// walks through each chord's tones rather than holding its root: the tonic triad is the chord
// the loop dwells on, and the relative's tonic chord sounds little or not at all.
TEST(KeyEstimation, WalkingBassLoopsAreNamedByTheirTonicChord) {
    struct Case {
        std::vector<std::vector<int>> chords;
        bool minor;
        const char* loop;
    };
    const Case cases[] = {
        {{{0, 3, 7}, {5, 8, 12}, {8, 12, 15}, {7, 10, 14}}, true, "i-iv-VI-v"},
        {{{0, 3, 7}, {10, 14, 17}, {8, 12, 15}, {10, 14, 17}}, true, "i-VII-VI-VII"},
        {{{0, 3, 7}, {0, 3, 7}, {8, 12, 15}, {10, 14, 17}}, true, "i-i-VI-VII"},
        {{{5, 9, 12}, {9, 12, 16}, {7, 11, 14}, {0, 4, 7}}, false, "IV-vi-V-I"},
    };
    // Root, fifth, third, fifth: the third of the minor tonic is its relative major's tonic.
    const std::vector<size_t> walk = {0, 2, 1, 2};
    for (const Case& c : cases)
        for (const int root : {0, 4, 7, 10}) {
            const key::KeyEstimate k = key::estimate(chordLoop(root, c.chords, 32.0, walk));
            EXPECT_EQ(k.root, root) << c.loop << " on " << root;
            EXPECT_EQ(k.minor, c.minor) << c.loop << " on " << root;
        }
}

// A minor loop of i–i–iv–iv holds the notes of the key on its fourth degree too, its two chords
// for equally long: the chord it opens on is its tonic. Started on the other chord it names the
// other key, which is as right a hearing.
TEST(KeyEstimation, ALoopThatFitsTwoKeysIsNamedByItsOpeningChord) {
    const std::vector<std::vector<int>> tonicFirst = {{0, 3, 7}, {0, 3, 7}, {5, 8, 12}, {5, 8, 12}};
    const std::vector<std::vector<int>> fourthFirst = {
        {5, 8, 12}, {5, 8, 12}, {0, 3, 7}, {0, 3, 7}};
    for (const int root : {1, 6, 8}) {
        const key::KeyEstimate k = key::estimate(chordLoop(root, tonicFirst, 32.0, {0, 2, 1, 2}));
        EXPECT_EQ(k.root, root) << root;
        EXPECT_TRUE(k.minor) << root;
        const key::KeyEstimate other =
            key::estimate(chordLoop(root, fourthFirst, 32.0, {0, 2, 1, 2}));
        EXPECT_EQ(other.root, (root + 5) % 12) << root;
        EXPECT_TRUE(other.minor) << root;
    }
}

// A major loop that opens on its sixth degree's chord and dwells on it as long as on its tonic
// (vi–IV–V–I): the dominant resolving to the tonic names the key, not the opening chord.
TEST(KeyEstimation, ADominantResolvingToTheTonicNamesTheKey) {
    const std::vector<std::vector<int>> loop = {{9, 12, 16}, {5, 9, 12}, {7, 11, 14}, {0, 4, 7}};
    for (const int root : {0, 3, 7, 10}) {
        const key::KeyEstimate k = key::estimate(chordLoop(root, loop, 32.0, {0, 2, 1, 2}));
        EXPECT_EQ(k.root, root) << root;
        EXPECT_FALSE(k.minor) << root;
    }
}

// A major vamp on its tonic and sixth degree (I–vi, as long as each other) that passes through
// its fourth once a loop, with no seventh degree to tell its signature from the fourth's: the
// fourth's chord, resolved to from the tonic, is no tonic the loop dwells on.
TEST(KeyEstimation, APassingFourthDoesNotNameItsKey) {
    const std::vector<std::vector<int>> loop = {{0, 4, 7}, {9, 12, 16}, {0, 4, 7}, {9, 12, 16},
                                                {0, 4, 7}, {5, 9, 12},  {0, 4, 7}, {9, 12, 16}};
    for (const int root : {0, 3, 8}) {
        const key::KeyEstimate k = key::estimate(chordLoop(root, loop, 32.0));
        EXPECT_EQ(k.root, root) << root;
        EXPECT_FALSE(k.minor) << root;
    }
}

// Club tracks of the second generator whose notes fit the key a fifth away nearly as well as
// their own, a bass on each chord's fifth and drums around them: E–C♯m–A–B (its B major is no
// chord of A major), Dm–Gm–Dm–C (its C major none of G minor) and C♯–G♯–F♯–C♯ heard from its
// second bar on (its G♯ major none of F♯ major). The chords they play keep their key.
TEST(KeyEstimation, AChordOfNoOtherKeyKeepsTheSignature) {
    struct Case {
        testaudio::GrooveStyle style;
        double bpm, firstBeat;
        int root;
        bool minor;
        uint32_t seed;
    };
    const Case cases[] = {
        {testaudio::GrooveStyle::DrumAndBass, 168.375, 1.28, 4, false, 2034},
        {testaudio::GrooveStyle::DrumAndBass, 171.875, 0.04, 2, true, 2036},
        {testaudio::GrooveStyle::Dubstep, 139.75, 0.35, 1, false, 2043},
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
        const key::KeyEstimate k = key::estimate(testaudio::grooveTrack(t));
        EXPECT_EQ(k.root, c.root) << c.seed;
        EXPECT_EQ(k.minor, c.minor) << c.seed;
    }
}

// A minor vamp (i–VII–VI–VII) under a bass walking through each chord's tones, with a line
// through the five notes of no chord of the key (as recorded melodies and leads stray): the
// notes no longer fit one signature closely enough for the chord rules, and the profiles, with
// the bass on the minor tonic's third and fifth, fit the relative major better. The minor tonic
// triad sounds while the major one never does: the chords name the key.
TEST(KeyEstimation, TheTonicChordChoosesBetweenAKeyAndItsRelativeInBusyMusic) {
    const std::vector<std::vector<int>> chords = {
        {0, 3, 7}, {10, 14, 17}, {8, 12, 15}, {10, 14, 17}};
    for (const int root : {9, 2, 6}) {
        std::vector<float> x = chordLoop(root, chords, 32.0, {0, 2, 1, 2});
        for (int bar = 0; bar < 16; ++bar)
            for (int step = 0; step < 5; ++step)
                addTone(x, bar * 2.0 + step * 0.4, 0.4,
                        midiHz(60 + root + std::array{13, 16, 18, 21, 23}[size_t(step)]), 0.08, 0.8,
                        3);
        const key::KeyEstimate k = key::estimate(x);
        EXPECT_EQ(k.root, root) << root;
        EXPECT_TRUE(k.minor) << root;
    }
}

// A major-key song whose progression borrows chords of other keys (a secondary dominant, the
// flat seventh, a major third degree) under a lead with a tritone among its notes: its seven
// notes hold a little under 90 % of the chroma and its triads about 70 % of the chord time. The
// chord rules there go a fifth astray (to the key of the borrowed chords' dominant); the key is
// the harmonic profiles'.
TEST(KeyEstimation, BorrowedChordsAndAStrayingLeadKeepTheKey) {
    const std::vector<std::vector<int>> chords = {
        {0, 4, 7},    {5, 9, 12},  {2, 6, 9},  {7, 11, 14}, {0, 4, 7},
        {10, 14, 17}, {7, 11, 14}, {4, 8, 11}, {9, 12, 16}, {7, 11, 14}};
    constexpr std::array kLead = {2, 4, 6, 11, 9};
    for (const int root : {4, 7, 11}) {
        std::vector<float> x = chordLoop(root, chords, 40.0, {0, 2, 1, 2});
        for (int bar = 0; bar < 20; ++bar)
            for (size_t step = 0; step < kLead.size(); ++step)
                addTone(x, bar * 2.0 + double(step) * 0.4, 0.4, midiHz(72 + root + kLead[step]),
                        0.03, 0.8, 3);
        const key::KeyEstimate k = key::estimate(x);
        EXPECT_EQ(k.root, root) << root;
        EXPECT_FALSE(k.minor) << root;
    }
}
