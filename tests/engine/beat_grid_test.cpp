#include "analysis/beat_grid.h"
#include "support/club_music.h"
#include "support/dance_pattern.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

using namespace quillbarrow;
using namespace testaudio;

namespace {

// Distance from t to the nearest true onset of the pattern, in seconds.
double onsetError(const DancePattern& p, double t) {
    const double beat = 60.0 / p.bpm;
    const double k = std::round((t - p.firstBeat) / beat);
    return std::abs(t - (p.firstBeat + k * beat));
}

// The pattern's beat index of a grid's beat 0.
int gridBeatZero(const DancePattern& p, const BeatGridEstimate& g) {
    return static_cast<int>(std::lround((g.firstBeatSeconds - p.firstBeat) / (60.0 / p.bpm)));
}

bool same(const BeatGridEstimate& a, const BeatGridEstimate& b) {
    return a.bpm == b.bpm && a.firstBeatSeconds == b.firstBeatSeconds && a.downbeat == b.downbeat &&
           a.strength == b.strength && a.valid == b.valid;
}

} // namespace

TEST(EstimateBeatGrid, GivesUpOnUnusableInput) {
    const auto music = dancePattern({});
    const auto quiet = silence(5 * 44100, 2);
    struct Case {
        const char* name;
        const PlanarChannels* channels;
        uint32_t rate;
        double start, end, hint, tolerance;
    };
    const Case cases[] = {
        {"3.9 s", &music, 44100, 1.0, 4.9, 128, 3},
        {"4 s of silence", &quiet, 44100, 0.0, 4.0, 128, 3},
        {"hint 0", &music, 44100, 0.0, 10.0, 0, 3},
        {"negative hint", &music, 44100, 0.0, 10.0, -128, 3},
        {"NaN hint", &music, 44100, 0.0, 10.0, NAN, 3},
        {"infinite hint", &music, 44100, 0.0, 10.0, INFINITY, 3},
        {"absurd hint", &music, 44100, 0.0, 10.0, 1e300, 3},
        {"denormal hint", &music, 44100, 0.0, 10.0, 1e-320, 3},
        {"NaN start", &music, 44100, NAN, 10.0, 128, 3},
        {"infinite end", &music, 44100, 0.0, INFINITY, 128, 3},
        {"absurd end", &music, 44100, 0.0, 1e300, 128, 3},
        {"absurd start", &music, 44100, -1e300, 10.0, 128, 3},
        {"negative tolerance", &music, 44100, 0.0, 10.0, 128, -3},
        {"NaN tolerance", &music, 44100, 0.0, 10.0, 128, NAN},
        {"rate 0", &music, 0, 0.0, 10.0, 128, 3},
        {"past the end", &music, 44100, 100.0, 110.0, 128, 3},
    };
    const PlanarChannels none;
    for (const auto& c : cases) {
        const auto g =
            estimateBeatGrid(*c.channels, c.rate, c.start, c.end, c.hint, c.tolerance, -1.0);
        EXPECT_TRUE(same(g, BeatGridEstimate{})) << c.name;
    }
    EXPECT_TRUE(same(estimateBeatGrid(none, 44100, 0, 10, 128, 3, -1), BeatGridEstimate{}));
}

// Tempo within the fine search's resolution and beat 0 within 10 ms of a true kick, at slow,
// fractional and fast tempos, with the hint a little off and at the analysis rate.
TEST(EstimateBeatGrid, LocksOntoFourOnTheFloor) {
    struct Case {
        double bpm, hint;
        uint32_t rate;
    };
    for (const Case c : {Case{70, 70, 44100}, Case{124.5, 123, 44100}, Case{128, 129, 48000},
                         Case{174, 174, 11025}, Case{180, 178, 44100}}) {
        DancePattern p;
        p.bpm = c.bpm;
        p.rate = c.rate;
        p.seconds = 24;
        p.firstBeat = 0.3137;
        const auto g = estimateBeatGrid(dancePattern(p), c.rate, 2.0, 24.0, c.hint, 3.0, -1.0);
        EXPECT_NEAR(g.bpm, c.bpm, c.bpm * 0.0005) << c.bpm;
        EXPECT_LT(onsetError(p, g.firstBeatSeconds), 0.010) << c.bpm;
        EXPECT_GE(g.firstBeatSeconds, 2.0 - 0.010) << c.bpm;
        EXPECT_LT(g.firstBeatSeconds, 2.0 + 60.0 / c.bpm) << c.bpm;
        EXPECT_GT(g.strength, 5.0) << c.bpm;
        EXPECT_TRUE(g.valid) << c.bpm;
    }
}

// Over three minutes a period 0.03 % off moves the outermost beats by tens of milliseconds:
// every beat of the grid stays on the music's beats across the whole range.
TEST(EstimateBeatGrid, EveryBeatOfALongRangeOnTheMusic) {
    struct Case {
        double bpm, hint, firstBeat;
        uint32_t seed;
    };
    for (const Case c : {Case{108.5, 108.56, 0.32, 307}, Case{147.0, 146.95, 0.25, 314}}) {
        const double bpm = c.bpm;
        testaudio::ClubTrack t;
        t.bpm = bpm;
        t.seconds = 190.0;
        t.firstBeat = c.firstBeat;
        t.seed = c.seed;
        const auto audio = testaudio::clubTrack(t);
        const BeatGridEstimate g = estimateBeatGrid({audio}, 11025, 5.0, 185.0, c.hint, 3.0, -1.0);
        ASSERT_TRUE(g.valid) << bpm;
        double worst = 0.0;
        const double beat = 60.0 / g.bpm;
        for (double at = g.firstBeatSeconds; at < 185.0; at += beat) {
            const double k = std::round((at - t.firstBeat) * bpm / 60.0);
            worst = std::max(worst, std::abs(at - t.beatTime(static_cast<int>(k))));
        }
        EXPECT_LT(worst, 0.010) << bpm;
    }
}

// Half-time and breakbeat patterns put kicks a sixteenth before beats (the fourth and twelfth
// sixteenths of a half-time bar): they outweigh the kick and snare on the beat, yet the hats on
// the eighths say where the beat is. The first beat lies on the true one, not a sixteenth early;
// four-on-the-floor, where nothing rivals the beat, keeps its grid.
TEST(EstimateBeatGrid, KicksASixteenthEarlyDoNotPullTheGrid) {
    struct Case {
        testaudio::ClubStyle style;
        double bpm, firstBeat;
    };
    for (const Case c : {Case{testaudio::ClubStyle::HalfTime, 137.0, 0.42},
                         Case{testaudio::ClubStyle::HalfTime, 149.0, 0.05},
                         Case{testaudio::ClubStyle::House, 126.0, 0.3}}) {
        testaudio::ClubTrack t;
        t.style = c.style;
        t.bpm = c.bpm;
        t.seconds = 60.0;
        t.firstBeat = c.firstBeat;
        t.seed = 1040;
        const auto audio = testaudio::clubTrack(t);
        const BeatGridEstimate g = estimateBeatGrid({audio}, 11025, 0.0, 60.0, c.bpm, 3.0, -1.0);
        ASSERT_TRUE(g.valid) << c.bpm;
        const double beat = 60.0 / c.bpm;
        const double off = std::remainder(g.firstBeatSeconds - c.firstBeat, beat);
        EXPECT_LT(std::abs(off), 0.020) << testaudio::clubStyleName(c.style) << " " << c.bpm;
    }
}

// A broken beat whose loudest kicks fall on the off-beat eighths (the third and eleventh
// sixteenths) outweighs the beats in the full band, while the snare on beats two and four and
// hats on every eighth say where the beat is: the first beat lies on the true one, not half a
// beat off. (Four-on-the-floor with an off-beat hat and no snare keeps its grid: see above.)
TEST(EstimateBeatGrid, OffBeatKicksDoNotMoveTheGridHalfABeat) {
    constexpr double kRate = 11025.0;
    for (const double bpm : {124.0, 137.0}) {
        const double firstBeat = 0.37, sixteenth = 15.0 / bpm;
        std::vector<float> audio(static_cast<size_t>(40.0 * kRate), 0.0f);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        auto add = [&](double at, double length, auto&& sample) {
            const auto first = static_cast<size_t>(std::llround(at * kRate));
            for (size_t i = 0; i < static_cast<size_t>(length * kRate); ++i)
                if (first + i < audio.size())
                    audio[first + i] += static_cast<float>(sample(double(i) / kRate));
        };
        for (int x = 0; firstBeat + x * sixteenth < 40.0; ++x) {
            const double at = firstBeat + x * sixteenth;
            const int step = x % 16;
            if (step == 0 || step == 2 || step == 10) {
                double phase = 0.0;
                const double gain = 1.0;
                add(at, 0.3, [&](double t) {
                    phase += 2.0 * std::numbers::pi * (50.0 + 30.0 * std::exp(-t / 0.02)) / kRate;
                    return gain * std::exp(-t / 0.12) * std::sin(phase);
                });
            }
            if (step == 4 || step == 12)
                add(at, 0.2, [&](double t) { return 0.5 * std::exp(-t / 0.05) * noise(rng); });
            if (step % 2 == 0) {
                float previous = 0.0f;
                add(at, 0.03, [&](double t) {
                    const float n = noise(rng), v = n - previous;
                    previous = n;
                    return 0.08 * std::exp(-t / 0.01) * v;
                });
            }
        }
        const BeatGridEstimate g = estimateBeatGrid({audio}, 11025, 0.0, 40.0, bpm, 3.0, -1.0);
        ASSERT_TRUE(g.valid) << bpm;
        const double off = std::remainder(g.firstBeatSeconds - firstBeat, 4.0 * sixteenth);
        EXPECT_LT(std::abs(off), 0.020) << bpm;
    }
}

// Off-beat stabs that start out of the silence a short kick leaves rise further in log energy
// than the kicks, which land on the stab still sounding, so the energy comb sits half a beat
// off. The kicks are the louder hits: the first beat lies on them.
TEST(EstimateBeatGrid, LouderHitsNotRisesOutOfSilenceSetTheBeat) {
    constexpr double kRate = 11025.0;
    for (const double bpm : {128.0, 150.0}) {
        const double firstBeat = 0.41, beat = 60.0 / bpm, seconds = 45.0;
        std::vector<float> audio(static_cast<size_t>(seconds * kRate), 0.0f);
        auto add = [&](double at, double length, auto&& sample) {
            const auto first = static_cast<size_t>(std::llround(at * kRate));
            for (size_t i = 0; i < static_cast<size_t>(length * kRate); ++i)
                if (first + i < audio.size())
                    audio[first + i] += static_cast<float>(sample(double(i) / kRate));
        };
        for (int k = 0; firstBeat + k * beat < seconds; ++k) {
            const double at = firstBeat + k * beat;
            double phase = 0.0;
            add(at, 0.25, [&](double t) {
                phase += 2.0 * std::numbers::pi * (55.0 + 40.0 * std::exp(-t / 0.01)) / kRate;
                return std::exp(-t / 0.03) * std::sin(phase);
            });
            add(at + beat / 2.0, beat / 2.0 + 0.05, [&](double t) {
                return 0.3 * std::min(1.0, t / 0.002) *
                       std::sin(2.0 * std::numbers::pi * 620.0 * t);
            });
        }
        const BeatGridEstimate g = estimateBeatGrid({audio}, 11025, 0.0, seconds, bpm, 3.0, -1.0);
        ASSERT_TRUE(g.valid) << bpm;
        const double off = std::remainder(g.firstBeatSeconds - firstBeat, beat);
        EXPECT_LT(std::abs(off), 0.020) << bpm << " first beat " << g.firstBeatSeconds;
    }
}

// One rise at the start (a steady level, a held organ chord) stands far above an envelope
// that is flat after it, but no onsets carry the beats: no valid grid.
TEST(EstimateBeatGrid, NoOnsetsNoValidGrid) {
    const PlanarChannels level{std::vector<float>(11025 * 20, 0.4f)};
    // A, C♯ and E of one harmonic series (4 : 5 : 6 of 110 Hz): the partials do not beat.
    PlanarChannels chords{std::vector<float>(11025 * 20)};
    auto& chord = chords[0];
    for (size_t i = 0; i < chord.size(); ++i)
        for (double hz : {440.0, 550.0, 660.0})
            chord[i] += static_cast<float>(
                0.2 * std::sin(2.0 * std::numbers::pi * hz * double(i) / 11025.0));
    const std::array<const PlanarChannels*, 2> inputs{&level, &chords};
    for (const PlanarChannels* x : inputs)
        for (const double hint : {90.0, 128.0}) {
            const BeatGridEstimate g = estimateBeatGrid(*x, 11025, 0.0, 20.0, hint, 40.0, -1.0);
            EXPECT_FALSE(g.valid) << hint << " strength " << g.strength;
        }
}

TEST(EstimateBeatGrid, WideSearchWithoutHintAndPlainClicks) {
    DancePattern p;
    p.bpm = 128;
    const auto wide = estimateBeatGrid(dancePattern(p), 44100, 0.0, 20.0, 120.0, 40.0, -1.0);
    EXPECT_NEAR(wide.bpm, 128.0, 0.1);
    EXPECT_LT(onsetError(p, wide.firstBeatSeconds), 0.010);

    const auto click = clicks(128.0, 44100, 20 * 44100, 2, 4410);
    const auto g = estimateBeatGrid(click, 44100, 0.0, 20.0, 128.0, 3.0, -1.0);
    EXPECT_NEAR(g.bpm, 128.0, 128.0 * 0.0005);
    EXPECT_TRUE(g.valid);
    EXPECT_GT(g.strength, 5.0);
    const double beat = 60.0 / 128.0;
    const double off = std::remainder(g.firstBeatSeconds - 0.1, beat);
    EXPECT_LT(std::abs(off), 0.010);
}

TEST(EstimateBeatGrid, StretchStartingBeforeTheAudioCountsFromItsStart) {
    DancePattern p;
    p.firstBeat = 0.2;
    const auto g = estimateBeatGrid(dancePattern(p), 44100, -3.0, 12.0, 128.0, 3.0, -1.0);
    EXPECT_TRUE(g.valid);
    EXPECT_LT(onsetError(p, g.firstBeatSeconds), 0.010);
    EXPECT_GT(g.firstBeatSeconds, -0.010);
}

TEST(EstimateBeatGrid, UserBarMarkSetsTheDownbeat) {
    DancePattern p;
    const auto music = dancePattern(p);
    const auto free = estimateBeatGrid(music, 44100, 0.0, 20.0, 128.0, 3.0, -1.0);
    const double beat = 60.0 / free.bpm;
    struct Case {
        double beats; // mark relative to beat 32 (marks before the audio mean none)
        int downbeat;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{-1, 15}, Case{16, 0}, Case{37, 5},
                         Case{-19, 13}, Case{2.4, 2}, Case{2.6, 3}}) {
        const double mark = free.firstBeatSeconds + (32 + c.beats) * beat;
        const auto g = estimateBeatGrid(music, 44100, 0.0, 20.0, 128.0, 3.0, mark);
        EXPECT_EQ(g.downbeat, c.downbeat) << c.beats;
        EXPECT_EQ(g.firstBeatSeconds, free.firstBeatSeconds);
        EXPECT_EQ(g.bpm, free.bpm);
    }
    // A mark before the audio, or one that is no number, leaves the placement to the audio.
    EXPECT_EQ(estimateBeatGrid(music, 44100, 0.0, 20.0, 128.0, 3.0, -0.1).downbeat, free.downbeat);
    EXPECT_EQ(estimateBeatGrid(music, 44100, 0.0, 20.0, 128.0, 3.0, NAN).downbeat, free.downbeat);
    EXPECT_EQ(estimateBeatGrid(music, 44100, 0.0, 20.0, 128.0, 3.0, INFINITY).downbeat,
              free.downbeat);
}

// Bars are found from the bass emphasis, phrases from the change of timbre, whether the phrase
// starts on the grid's beat 0 or elsewhere, and in a view inside a longer mix.
TEST(EstimateBeatGrid, FindsBarAndPhraseStartsFromTheAudio) {
    struct Case {
        int phraseBeat;
        double start, end;
    };
    for (const Case c :
         {Case{0, 0.0, 30.0}, Case{3, 0.0, 30.0}, Case{6, 0.0, 30.0}, Case{13, 30.0, 40.0}}) {
        DancePattern p;
        p.seconds = 70;
        p.phraseBeat = c.phraseBeat;
        const auto g = estimateBeatGrid(dancePattern(p), 44100, c.start, c.end, 128.0, 3.0, -1.0);
        const int expected = ((c.phraseBeat - gridBeatZero(p, g)) % 16 + 16) % 16;
        EXPECT_EQ(g.downbeat, expected) << c.phraseBeat << " from " << c.start;
    }
}

// Four-on-the-floor kicks of one level and a pad of one level leave only the chords to say where
// bars start: they change on the bar, and the bar position follows them wherever the bars start.
TEST(EstimateBeatGrid, BarsStartWhereTheChordsChange) {
    constexpr double kRate = 11025.0, kBpm = 126.0, kFirstBeat = 0.3, kSeconds = 60.0;
    const double beat = 60.0 / kBpm;
    // i, VI, III, VII of A minor as MIDI notes.
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
    for (const int barBeat : {1, 2, 3}) {
        std::vector<float> audio(static_cast<size_t>(kSeconds * kRate), 0.0f);
        for (int k = 0; kFirstBeat + k * beat < kSeconds; ++k) {
            const double at = kFirstBeat + k * beat;
            const auto first = static_cast<size_t>(std::llround(at * kRate));
            double phase = 0.0;
            for (size_t i = 0; i < static_cast<size_t>(0.2 * kRate) && first + i < audio.size();
                 ++i) {
                const double t = static_cast<double>(i) / kRate;
                phase += 2.0 * std::numbers::pi * (50.0 + 60.0 * std::exp(-t / 0.015)) / kRate;
                audio[first + i] += static_cast<float>(0.8 * std::exp(-t / 0.08) * std::sin(phase));
            }
            const int* notes = chords[((k - barBeat + 4000) / 4) % 4];
            for (size_t i = 0; i < static_cast<size_t>(beat * kRate) && first + i < audio.size();
                 ++i) {
                const double t = at + static_cast<double>(i) / kRate;
                double v = 0.0;
                for (int n = 0; n < 3; ++n)
                    v += std::sin(2.0 * std::numbers::pi * 440.0 *
                                  std::pow(2.0, (notes[n] - 69) / 12.0) * t);
                audio[first + i] += static_cast<float>(0.06 * v);
            }
        }
        const BeatGridEstimate g = estimateBeatGrid({audio}, 11025, 0.0, kSeconds, kBpm, 3.0, -1.0);
        ASSERT_TRUE(g.valid) << barBeat;
        const auto zero = std::lround((g.firstBeatSeconds - kFirstBeat) / beat);
        EXPECT_EQ(((g.downbeat + zero - barBeat) % 4 + 4) % 4, 0)
            << "bars from beat " << barBeat << ", downbeat " << g.downbeat << ", beat 0 at "
            << zero;
    }
}

// Kicks of one level on every beat and a clap on the second and fourth: no bass or chord marks
// the bar, and its start falls on a beat without the clap.
TEST(EstimateBeatGrid, BarsStartOffTheBackbeat) {
    constexpr double kRate = 11025.0, kBpm = 122.0, kFirstBeat = 0.25, kSeconds = 60.0;
    const double beat = 60.0 / kBpm;
    for (const int barBeat : {0, 1, 2, 3}) {
        std::vector<float> audio(static_cast<size_t>(kSeconds * kRate), 0.0f);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (int k = 0; kFirstBeat + k * beat < kSeconds; ++k) {
            const auto first = static_cast<size_t>(std::llround((kFirstBeat + k * beat) * kRate));
            const bool clap = ((k - barBeat) % 2 + 2) % 2 == 1;
            double phase = 0.0;
            for (size_t i = 0; i < static_cast<size_t>(0.2 * kRate) && first + i < audio.size();
                 ++i) {
                const double t = static_cast<double>(i) / kRate;
                phase += 2.0 * std::numbers::pi * (50.0 + 60.0 * std::exp(-t / 0.015)) / kRate;
                double v = 0.7 * std::exp(-t / 0.08) * std::sin(phase);
                if (clap) v += 0.25 * std::exp(-t / 0.05) * noise(rng);
                audio[first + i] += static_cast<float>(v);
            }
        }
        const BeatGridEstimate g = estimateBeatGrid({audio}, 11025, 0.0, kSeconds, kBpm, 3.0, -1.0);
        ASSERT_TRUE(g.valid) << barBeat;
        const auto zero = std::lround((g.firstBeatSeconds - kFirstBeat) / beat);
        EXPECT_EQ(((g.downbeat + zero - barBeat) % 2 + 2) % 2, 0)
            << "claps after beat " << barBeat << ", downbeat " << g.downbeat << ", beat 0 at "
            << zero;
    }
}

// Kicks on every beat (louder on bar starts) and the last bar of each phrase a fill of noise
// hits on the eighths: the timbre changes as much where the fill begins as where it ends, and
// the phrase starts after the bar that stands out, not on it.
TEST(EstimateBeatGrid, PhrasesStartAfterTheirFillBar) {
    constexpr double kRate = 11025.0, kBpm = 124.0, kFirstBeat = 0.4, kSeconds = 70.0;
    const double beat = 60.0 / kBpm;
    for (const int phraseBeat : {0, 4, 9}) {
        std::vector<float> audio(static_cast<size_t>(kSeconds * kRate), 0.0f);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        auto add = [&](double at, double seconds, auto&& sample) {
            const auto first = static_cast<size_t>(std::llround(at * kRate));
            for (size_t i = 0; i < static_cast<size_t>(seconds * kRate) && first + i < audio.size();
                 ++i)
                audio[first + i] += static_cast<float>(sample(static_cast<double>(i) / kRate));
        };
        for (int k = 0; kFirstBeat + k * beat < kSeconds; ++k) {
            const double at = kFirstBeat + k * beat;
            const int inPhrase = ((k - phraseBeat) % 16 + 16) % 16;
            const double gain = inPhrase % 4 == 0 ? 0.8 : 0.5;
            double phase = 0.0;
            add(at, 0.2, [&](double t) {
                phase += 2.0 * std::numbers::pi * (50.0 + 60.0 * std::exp(-t / 0.015)) / kRate;
                return gain * std::exp(-t / 0.08) * std::sin(phase);
            });
            if (inPhrase >= 12)
                for (const double half : {0.0, 0.5})
                    add(at + half * beat, 0.1,
                        [&](double t) { return 0.3 * std::exp(-t / 0.04) * noise(rng); });
        }
        const BeatGridEstimate g = estimateBeatGrid({audio}, 11025, 0.0, kSeconds, kBpm, 3.0, -1.0);
        ASSERT_TRUE(g.valid) << phraseBeat;
        const auto zero = std::lround((g.firstBeatSeconds - kFirstBeat) / beat);
        EXPECT_EQ(((g.downbeat + zero - phraseBeat) % 16 + 16) % 16, 0)
            << "phrases from beat " << phraseBeat << ", downbeat " << g.downbeat << ", beat 0 at "
            << zero;
    }
}

TEST(EstimateBeatGrid, FewerThanSixteenBeatsOfContextLeaveDownbeatZero) {
    DancePattern p;
    p.bpm = 90;
    p.seconds = 10;
    p.phraseBeat = 3; // a real phrase start the placement would otherwise find
    const auto g = estimateBeatGrid(dancePattern(p), 44100, 0.0, 10.0, 90.0, 3.0, -1.0);
    EXPECT_TRUE(g.valid);
    EXPECT_EQ(g.downbeat, 0);
}

TEST(EstimateBeatGrid, SameResultOnEveryThread) {
    DancePattern p;
    p.phraseBeat = 5;
    p.seconds = 40;
    const auto music = dancePattern(p);
    const auto serial = estimateBeatGrid(music, 44100, 5.0, 25.0, 128.0, 3.0, -1.0);
    std::vector<BeatGridEstimate> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back(
            [&] { r = estimateBeatGrid(music, 44100, 5.0, 25.0, 128.0, 3.0, -1.0); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_TRUE(same(r, serial));
}

TEST(EstimateBeatGrid, DamagedSamplesDoNotDecideTheGrid) {
    DancePattern p;
    auto music = dancePattern(p);
    for (size_t i = 0; i < 2000; ++i) music[0][5 * 44100 + i] = NAN;
    music[1][9 * 44100] = INFINITY;
    const auto g = estimateBeatGrid(music, 44100, 0.0, 20.0, 128.0, 3.0, -1.0);
    EXPECT_TRUE(g.valid);
    EXPECT_NEAR(g.bpm, 128.0, 0.07);
    EXPECT_LT(onsetError(p, g.firstBeatSeconds), 0.010);
    const auto allNaN = estimateBeatGrid(PlanarChannels(2, std::vector<float>(10 * 44100, NAN)),
                                         44100, 0.0, 10.0, 128.0, 3.0, -1.0);
    EXPECT_TRUE(same(allNaN, BeatGridEstimate{}));
}
