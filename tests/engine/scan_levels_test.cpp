// Silence, dropouts, gaps and false starts found in the level of a steady signal.
#include "analysis/band_features.h"
#include "scan/false_start/false_start_grid.h"
#include "scan/levels_stage/levels_stage.h"
#include "support/produced_events.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

constexpr uint32_t kRate = kAnalysisRate;

// A tone of exactly five cycles per 10-ms level frame: every frame has the same level.
std::vector<float> steady(double seconds, double amplitude = 0.3) {
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    const double hz = 5.0 * kRate / 110.0;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / kRate));
    return out;
}

void scale(std::vector<float>& x, double from, double to, double gain) {
    for (size_t i = static_cast<size_t>(from * kRate);
         i < static_cast<size_t>(to * kRate) && i < x.size(); ++i)
        x[i] = static_cast<float>(x[i] * gain);
}

Findings drops(const std::vector<float>& x) {
    Findings findings;
    findLevelDrops({x}, kRate, Options{}, findings, {});
    return findings;
}

} // namespace

TEST(LevelDrops, SilencesOfHalfASecondOrMore) {
    struct Case {
        double seconds;
        double gain; // 0: digital zero
        int32_t kind;
        double confidence;
    };
    // A frame is silent only when all its samples are: 0.6 s hold 59 or 60 whole frames. A
    // shorter silence is a dropout. Digital zero amid the music is the signal lost, whatever its
    // length; a quiet stretch (-79 dBFS) is as sure as it is long.
    const Case cases[] = {{0.3, 0.0, kDropout, 1.0},
                          {0.6, 0.0, kSilence, 1.0},
                          {1.0, 0.0, kSilence, 1.0},
                          {0.6, 0.0005, kSilence, 0.3},
                          {2.5, 0.0005, kSilence, 1.0}};
    for (const auto& c : cases) {
        auto x = steady(30.0);
        scale(x, 10.0, 10.0 + c.seconds, c.gain);
        const auto found = drops(x);
        ASSERT_EQ(found.size(), 1u) << c.seconds;
        EXPECT_EQ(found[0].kind, c.kind);
        EXPECT_NEAR(found[0].start, 10.0, 0.011);
        EXPECT_NEAR(found[0].end, 10.0 + c.seconds, 0.011);
        EXPECT_NEAR(found[0].confidence, c.confidence, 0.006);
        if (c.kind == kSilence)
            EXPECT_NE(found[0].note.find(c.gain == 0.0 ? "-120 dBFS for" : "-79 dBFS for"),
                      std::string::npos)
                << found[0].note;
    }
    // Silence that opens the audio may be its lead-in: as sure as it is long.
    auto x = steady(30.0);
    scale(x, 0.0, 0.6, 0.0);
    const auto found = drops(x);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, kSilence);
    EXPECT_NEAR(found[0].confidence, 0.3, 0.006);
}

TEST(LevelDrops, ADropoutInSteadyMusicAndItsNote) {
    auto x = steady(30.0);
    scale(x, 110.0 * 1000 / kRate, 110.0 * 1030 / kRate, std::pow(10.0, -21.0 / 20.0));
    const auto found = drops(x);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, kDropout);
    EXPECT_EQ(found[0].note, "level fell 21 dB for 299 ms"); // 30 frames of 110 samples
    EXPECT_NEAR(found[0].confidence, (21.0 - 12.0) / 18.0 + 0.4, 1e-5);
    EXPECT_EQ(found[0].magnitude, 0.0);

    // Shallow (under 20 dB) or brief (under 0.1 s): could be the record itself.
    auto y = steady(30.0);
    scale(y, 10.0, 10.06, std::pow(10.0, -25.0 / 20.0));
    const auto brief = drops(y);
    ASSERT_EQ(brief.size(), 1u);
    EXPECT_EQ(brief[0].confidence, 0.55);
    EXPECT_NE(brief[0].note.find(" — brief or shallow: could be the record"), std::string::npos);

    // The same fall in the recording's opening seconds may be its intro's own rest.
    auto z = steady(30.0);
    scale(z, 3.0, 3.3, std::pow(10.0, -30.0 / 20.0));
    const auto opening = drops(z);
    ASSERT_EQ(opening.size(), 1u);
    EXPECT_EQ(opening[0].kind, kDropout);
    EXPECT_EQ(opening[0].confidence, 0.55);
    EXPECT_NE(opening[0].note.find("opening seconds"), std::string::npos) << opening[0].note;
}

// A 60-Hz kick of 0.2 s added to `x` every half second (120 BPM) from `first` s on.
static void addKicks(std::vector<float>& x, double first) {
    for (double t = first; t < static_cast<double>(x.size()) / kRate; t += 0.5)
        for (size_t i = 0; i < kRate / 5; ++i) {
            const double s = static_cast<double>(i) / kRate;
            const auto k = static_cast<size_t>(std::llround(t * kRate)) + i;
            if (k < x.size())
                x[k] += static_cast<float>(0.8 * std::exp(-s / 0.05) *
                                           std::sin(2.0 * std::numbers::pi * 60.0 * s));
        }
}

// 30 s of a steady tone under a 120 BPM kick (beats at 0.25 s + k × 0.5 s).
static std::vector<float> toneUnderKick() {
    auto music = steady(30.0);
    addKicks(music, 0.25);
    return music;
}

TEST(LevelDrops, FallsOnTheSixteenthGridAreLikelyProduced) {
    // A steady tone under a 120 BPM kick (beats at 0.25 s + k × 0.5 s, sixteenths 125 ms apart);
    // the tone falls 34 dB over frames [from, to) (frame 1040 lies 2 ms after a sixteenth line).
    const auto music = toneUnderKick();
    struct Case {
        double from, to;
        const char* what;
        bool found;
        bool capped; // " — on the beat, musical length: likely produced", at most 0.55
    };
    const Case cases[] = {
        // Both edges on the sixteenths: a gated note and the next hit, not reported.
        {1040, 1065, "an eighth on the grid", false, false},
        // Starts on the grid and lasts about an eighth, but ends 20 ms off it.
        {1040, 1067, "starts on the grid", true, true},
        // Starts 60 ms off the grid: the mix losing signal.
        {1046, 1071, "off the grid", true, false},
        // Both edges 17 ms late: further off than the tolerance, but both edges within the
        // frame and the grid's reading of the sixteenths.
        {1041.5, 1066.5, "both edges a little late", true, true},
    };
    for (const auto& c : cases) {
        auto x = music;
        scale(x, 110.0 * c.from / kRate, 110.0 * c.to / kRate, 0.02);
        Findings found;
        findLevelDrops({x}, kRate, Options{}, found, {120.0});
        ASSERT_EQ(found.size(), c.found ? 1u : 0u) << c.what;
        if (c.found) {
            EXPECT_EQ(found[0].kind, kDropout) << c.what;
            EXPECT_EQ(found[0].note.find(" — on the beat, musical length: likely produced") !=
                          std::string::npos,
                      c.capped)
                << c.what << ": " << found[0].note;
            EXPECT_EQ(found[0].confidence <= 0.55, c.capped) << c.what;
        }
        // Without window tempos the grid is not asked.
        Findings plain;
        findLevelDrops({x}, kRate, Options{}, plain, {});
        ASSERT_EQ(plain.size(), 1u) << c.what;
        EXPECT_EQ(plain[0].note.find(" — on the beat"), std::string::npos) << c.what;
    }
}

TEST(LevelDrops, ARestTheNotesAreReleasedIntoIsTheMusicsOwn) {
    // The tone of the grid test above under a 120 BPM kick (sixteenths 125 ms apart; frame 1040
    // lies 2 ms after a sixteenth line, 1065 on the next but one). A rest the music makes ends
    // on the grid, while its notes may be released anywhere before, their tail sliding down over
    // a few frames; the mix losing level falls at once, and may come back on the grid by chance.
    // The note that ends a rest may be quieter than the music around it (18 dB here): the level
    // steps up to it on the grid and is back to the context only at a louder note after it.
    const auto music = toneUnderKick();
    struct Case {
        int from, to;    // frames: the fall starts at `from` and a note comes back at `to`
        int decayFrames; // the fall slides down to -34 dB over this many frames; 0: at once
        int loud;        // the music is back at its level from this frame (`to`: at once)
        bool found;
    };
    const Case cases[] = {
        {1043, 1065, 6, 1065, false}, // released 30 ms off the grid, back on it: a rest
        {1043, 1067, 6, 1067, true},  // the same release, back 20 ms off the grid
        {1046, 1065, 0, 1065, true},  // a step 60 ms off the grid, back on it by chance
        {1046, 1071, 0, 1071, true},  // a step, off the grid at both ends
        {1043, 1065, 6, 1069, false}, // released, back on the grid to a quieter note: a rest
        {1043, 1067, 6, 1071, true},  // released, back to a quieter note off the grid
        {1046, 1065, 0, 1069, true},  // a step, back on the grid to a quieter note by chance
    };
    for (const auto& c : cases) {
        auto x = music;
        const auto first = static_cast<size_t>(110 * c.from);
        const auto last = static_cast<size_t>(110 * c.to);
        const double fall = std::log(0.02);
        for (size_t i = first; i < last && i < x.size(); ++i) {
            const double u =
                c.decayFrames > 0 ? static_cast<double>(i - first) / (110.0 * c.decayFrames) : 1.0;
            x[i] = static_cast<float>(x[i] * std::exp(fall * std::min(u, 1.0)));
        }
        scale(x, 110.0 * c.to / kRate, 110.0 * c.loud / kRate, 0.125);
        Findings found;
        findLevelDrops({x}, kRate, Options{}, found, {120.0});
        EXPECT_EQ(found.size(), c.found ? 1u : 0u) << c.from << "-" << c.to << "-" << c.loud;
        if (c.found && !found.empty()) EXPECT_EQ(found[0].kind, kDropout);
    }
}

TEST(LevelDrops, DropoutsThatAreNotOnTheirOwn) {
    // Three falls within six seconds are a rhythm, not a fault.
    auto cluster = steady(30.0);
    for (double t : {10.0, 12.0, 14.0}) scale(cluster, t, t + 0.3, 0.08);
    EXPECT_TRUE(drops(cluster).empty());
    // A fall just before a silence is the silence's edge.
    auto edge = steady(30.0);
    scale(edge, 10.0, 10.3, 0.08);
    scale(edge, 10.5, 11.5, 0.0);
    const auto found = drops(edge);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, kSilence);
    // A fall whose level has not come back 20 frames after it is no dropout.
    auto slow = steady(30.0);
    scale(slow, 10.0, 10.3, 0.08);
    scale(slow, 10.3, 10.6, 0.3);
    EXPECT_TRUE(drops(slow).empty());
}

// Where the sound stops altogether a few times in a row, each stop is a dropout: the cluster
// rule is for rhythmic falls of the level, which never reach silence.
TEST(LevelDrops, AClusterOfThreeMutesIsReported) {
    auto x = steady(30.0);
    for (double t : {10.0, 10.3, 10.6}) scale(x, t, t + 0.06, 0.0);
    const auto found = drops(x);
    ASSERT_EQ(found.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(found[k].kind, kDropout);
        EXPECT_NEAR(found[k].start, 10.0 + 0.3 * static_cast<double>(k), 0.011);
        // Brief as they are, mutes to digital zero that come again within a second are the
        // signal stuttering: shown under the default filter.
        EXPECT_GE(found[k].confidence, 0.7);
        EXPECT_NE(found[k].note.find("stuttering"), std::string::npos) << found[k].note;
    }
    // Sparse music falls deep for a frame between its hits; such falls are no gate.
    auto sparse = x;
    for (int frame : {800, 850, 1150, 1250}) // 8.0 … 12.5 s
        scale(sparse, 110.0 * frame / kRate, 110.0 * (frame + 1) / kRate, 0.15);
    EXPECT_EQ(drops(sparse).size(), 3u);
    // A gate that stops the sound on every beat is still a rhythm.
    auto gate = steady(30.0);
    for (double t = 10.0; t < 16.0; t += 0.5) scale(gate, t, t + 0.1, 0.0);
    EXPECT_TRUE(drops(gate).empty());
}

// A brief fall is shown only where it is the signal stuttering: two mutes to digital zero within
// a second. One mute alone, two brief falls that keep some sound, or two mutes further apart
// could each be the record.
TEST(LevelDrops, BriefFallsAreSureOnlyWhenTheSignalStutters) {
    struct Case {
        const char* what;
        std::vector<double> starts;
        double gain;
        bool sure;
    };
    const double deep = std::pow(10.0, -45.0 / 20.0);
    const Case cases[] = {{"two mutes 0.4 s apart", {10.0, 10.4}, 0.0, true},
                          {"one mute", {10.0}, 0.0, false},
                          {"two deep falls that keep sound", {10.0, 10.4}, deep, false},
                          {"two mutes 2 s apart", {10.0, 12.0}, 0.0, false}};
    for (const Case& c : cases) {
        auto x = steady(30.0);
        for (double t : c.starts) scale(x, t, t + 0.06, c.gain);
        const auto found = drops(x);
        ASSERT_EQ(found.size(), c.starts.size()) << c.what;
        for (const Finding& f : found) {
            EXPECT_EQ(f.kind, kDropout) << c.what;
            EXPECT_EQ(f.confidence >= 0.7, c.sure) << c.what << ": " << f.note;
        }
    }
}

// A dropout breaks off music on both sides: not a fall out of a fade, nor a fall whose music
// has a rest at the one frame 200 ms after it.
TEST(LevelDrops, BothEdgesOfADropoutAreMusic) {
    auto fadeIn = steady(30.0);
    scale(fadeIn, 0.0, 0.2, 0.01); // the first sound rises out of near silence
    EXPECT_TRUE(drops(fadeIn).empty());

    auto rest = steady(30.0);
    scale(rest, 110.0 * 1000 / kRate, 110.0 * 1025 / kRate, 0.03);
    scale(rest, 110.0 * 1045 / kRate, 110.0 * 1046 / kRate, 0.1); // the 20th frame after it
    const auto found = drops(rest);
    EXPECT_EQ(found.size(), 1u);
    EXPECT_TRUE(!found.empty() && found[0].kind == kDropout);

    // Echo-outs: the track stops and its last beat rings on, every beat or every three
    // quarters of a beat, until the next track comes in a bar later.
    struct Echo {
        testaudio::ClubStyle style;
        double bpm, feedback, delayBeats;
    };
    for (const Echo& e : {Echo{testaudio::ClubStyle::DrumAndBass, 174.0, 0.55, 1.0},
                          Echo{testaudio::ClubStyle::Dubstep, 140.0, 0.5, 0.75}}) {
        testaudio::ClubTrack t;
        t.style = e.style;
        t.bpm = e.bpm;
        t.seconds = 40.0;
        auto echo = testaudio::clubTrack(t);
        const auto next = testaudio::clubTrack(t);
        const double beat = 60.0 / t.bpm, cut = t.beatTime(64);
        testaudio::produced::echoOut(echo, cut, beat, 1.0, e.feedback, 8, e.delayBeats);
        for (size_t i = testaudio::produced::at(t.beatTime(68)); i < echo.size(); ++i)
            echo[i] += next[i];
        for (const auto& f : drops(echo))
            EXPECT_FALSE(f.kind == kDropout && f.start > cut - 1.0)
                << testaudio::clubStyleName(e.style) << " " << f.start << " " << f.note;
    }
}

TEST(LevelDrops, QuietPassagesOfThreeToTwentyFiveSecondsAreGaps) {
    struct Case {
        double seconds;
        double gain;
        std::vector<int32_t> kinds;
    };
    const Case cases[] = {
        {5.0, 0.25, {kGap}}, // 12 dB under the music
        {2.0, 0.25, {}},     // too short
        // Under −45 dBFS: a silence; the gap that its edge starts is dropped by the frame.
        {5.0, 0.005, {kSilence, kGap}},
    };
    for (const auto& c : cases) {
        auto x = steady(80.0);
        scale(x, 20.0, 20.0 + c.seconds, c.gain);
        const auto found = drops(x);
        ASSERT_EQ(found.size(), c.kinds.size()) << c.seconds << " s × " << c.gain;
        for (size_t k = 0; k < found.size(); ++k) {
            EXPECT_EQ(found[k].kind, c.kinds[k]);
            EXPECT_NEAR(found[k].start, 20.0, 0.2);
            EXPECT_NEAR(found[k].end, 20.0 + c.seconds, 0.2);
        }
        if (!c.kinds.empty() && c.kinds[0] == kGap) {
            EXPECT_NEAR(found[0].confidence, 0.9, 0.03);
            EXPECT_NE(found[0].note.find("12 dB under the surrounding level for"),
                      std::string::npos)
                << found[0].note;
        }
    }
}

TEST(LevelDrops, AQuietStretchAtEitherEndOfTheAudioIsNoGap) {
    // 14 dB down for the last five seconds (a track faded out as the audio ends) or the first
    // five (one faded in): the level never comes back on one side, so nothing was lost. Nor
    // has it when the quiet starts two seconds in or ends two seconds before the end: the
    // music around it played too briefly to be a level the mix fell from (an intro, an outro).
    for (const double from : {0.0, 2.0, 23.0, 25.0}) {
        auto x = steady(30.0);
        scale(x, from, from + 5.0, 0.2);
        for (const auto& f : drops(x)) EXPECT_NE(f.kind, kGap) << from << " s: " << f.note;
    }
    auto x = steady(30.0);
    scale(x, 10.0, 15.0, 0.2);
    const auto found = drops(x);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const Finding& f) {
        return f.kind == kGap && std::abs(f.start - 10.0) < 0.3;
    })) << "a gap ten seconds in is still one";
}

// In sparse music the heavy hits of a track faded down still lift the smoothed level for a
// moment, though not to the music around it: the gap goes on across them.
TEST(LevelDrops, AGapInSparseMusicIsOneGap) {
    testaudio::ClubTrack t;
    t.style = testaudio::ClubStyle::Dubstep;
    t.bpm = 140.0;
    t.seconds = 60.0;
    t.seed = 4;
    // At full level, and played quietly: the quiet between the hits of the gap then lies under
    // the silence level, and the gap is the music quieter all the same.
    for (const double level : {1.0, 0.1}) {
        auto x = testaudio::clubTrack(t);
        for (float& v : x) v = static_cast<float>(v * level);
        const double from = t.beatTime(70) + 0.1;
        scale(x, from, from + 6.0, 0.2); // 14 dB down
        const auto found = drops(x);
        ASSERT_EQ(found.size(), 1u) << level;
        EXPECT_EQ(found[0].kind, kGap) << level;
        EXPECT_NEAR(found[0].start, from, 0.5) << level;
        EXPECT_NEAR(found[0].end, from + 6.0, 0.5) << level;
    }
}

// A minute of noise with a mid-band tone added over [from, to) s that raises the mid band by
// `rise` dB.
// Noise with a 700-Hz tone added over [from, to) that lifts the mids by `rise` dB, its amplitude
// rising linearly over the first `fadeIn` seconds.
std::vector<float> noiseWithTone(double rise, double from, double to, double fadeIn = 0.0) {
    auto base = testaudio::noise(0.1, 60 * kRate, 1, 11)[0];
    std::vector<float> tone(base.size());
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 700.0 * i / kRate));
    const auto midEnergy = [](const std::vector<float>& x) {
        double sum = 0.0;
        const auto rows = threeBandFeatures({x}, kRate);
        for (const auto& r : rows) sum += std::exp(static_cast<double>(r[1]));
        return sum / static_cast<double>(rows.size());
    };
    const double gain =
        std::sqrt(midEnergy(base) * (std::pow(10.0, rise / 10.0) - 1.0) / midEnergy(tone));
    for (size_t i = static_cast<size_t>(from * kRate);
         i < static_cast<size_t>(to * kRate) && i < base.size(); ++i)
        base[i] += static_cast<float>(
            gain * tone[i] *
            (fadeIn > 0.0 ? std::min(1.0, (static_cast<double>(i) / kRate - from) / fadeIn) : 1.0));
    return base;
}

TEST(FalseStarts, MidsThatComeInAndGoAway) {
    const double rise = 4.0;
    const auto x = noiseWithTone(rise, 20.0, 26.0);

    Findings findings;
    findFalseStarts({x}, kRate, Options{}, findings);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].kind, kFalseStart);
    EXPECT_EQ(findings[0].start, 20.0);
    EXPECT_EQ(findings[0].end, 25.0);
    EXPECT_EQ(findings[0].note.rfind("another record's notes came in 4 dB for 5 s", 0), 0u)
        << findings[0].note;
    // Listed below the default filter: a part a record plays once reads the same.
    EXPECT_GT(findings[0].confidence, 0.4);
    EXPECT_LT(findings[0].confidence, 0.7);

    // Not when a silence, dropout or gap already covers it, nor in less than 30 s of audio.
    Findings covered = {Finding{kGap, 22.0, 27.0, 0.9, "gap"}};
    findFalseStarts({x}, kRate, Options{}, covered);
    EXPECT_EQ(covered.size(), 1u);
    // A silence or a gap in the seconds after it is what the mids stayed down over; a dropout
    // there is no such stretch, and neither is a gap well after.
    const struct {
        Finding after;
        size_t found;
    } nearby[] = {{Finding{kGap, 28.0, 34.0, 0.9, "gap"}, 1},
                  {Finding{kSilence, 31.0, 32.0, 1.0, "silence"}, 1},
                  {Finding{kDropout, 28.0, 28.3, 1.0, "dropout"}, 2},
                  {Finding{kGap, 36.0, 42.0, 0.9, "gap"}, 2}};
    for (const auto& n : nearby) {
        Findings list = {n.after};
        findFalseStarts({x}, kRate, Options{}, list);
        EXPECT_EQ(list.size(), n.found) << n.after.note << " from " << n.after.start;
    }
    Findings shortMix;
    findFalseStarts({std::vector<float>(x.begin(), x.begin() + 29 * kRate)}, kRate, Options{},
                    shortMix);
    EXPECT_TRUE(shortMix.empty());
    // Nor where the audio ends within seconds of the fall: nothing says the playing track went on
    // under the music, which may be its own last part before the set ends.
    const auto late = noiseWithTone(rise, 46.0, 52.0);
    for (const double seconds : {60.0, 55.0}) {
        Findings found;
        findFalseStarts(
            {std::vector<float>(late.begin(), late.begin() + static_cast<long>(seconds * kRate))},
            kRate, Options{}, found);
        EXPECT_EQ(found.size(), seconds > 56.5 ? 1u : 0u) << seconds;
    }
    // Nor in a recording's opening seconds, where the track's own parts come in one by one
    // before any level holds.
    Findings opening;
    findFalseStarts({noiseWithTone(rise, 10.0, 16.0)}, kRate, Options{}, opening);
    EXPECT_TRUE(opening.empty());
}

// Copies the audio of [from, to) s over the audio from `at` s: the record playing it again.
void playAgain(std::vector<float>& x, double from, double to, double at) {
    std::copy(x.begin() + static_cast<long>(from * kRate),
              x.begin() + static_cast<long>(to * kRate), x.begin() + static_cast<long>(at * kRate));
}

TEST(FalseStarts, APartTheRecordPlaysAgainIsNone) {
    for (const bool again : {false, true}) {
        auto x = noiseWithTone(4.0, 20.0, 26.0);
        if (again) playAgain(x, 12.0, 34.0, 36.0); // the part with the music around it
        Findings found;
        findFalseStarts({x}, kRate, Options{}, found);
        EXPECT_EQ(found.size(), again ? 0u : 1u) << "played again: " << again;
    }
}

TEST(Gaps, AQuietPassageTheRecordPlaysAgainIsNone) {
    for (const bool again : {false, true}) {
        auto x = testaudio::noise(0.1, 60 * kRate, 1, 12)[0];
        for (size_t i = 20 * kRate; i < 26 * kRate; ++i) x[i] *= 0.2f; // 14 dB down
        if (again) playAgain(x, 14.0, 32.0, 38.0);
        Findings found = {Finding{kGap, 20.0, 26.0, 0.9, "gap"},
                          Finding{kSilence, 50.0, 51.0, 1.0, "silence"}};
        dropGapsTheRecordRepeats({x}, kRate, Options{}, found);
        ASSERT_EQ(found.size(), again ? 1u : 2u) << "played again: " << again;
        EXPECT_EQ(found.back().kind, kSilence);
    }
}

TEST(FalseStarts, TheSongComingBackAfterAQuieterPartIsNone) {
    // The music at its full level with its lead (a 700-Hz tone) over the spans given, and 6 dB
    // quieter without it elsewhere (an intro, a half-time groove, a breakdown).
    struct Span {
        double from, to;
    };
    // With `otherHz`, the spans after the first play that note over the quieter music instead
    // (another record started where the song was quiet).
    const auto music = [](std::initializer_list<Span> loud, double seconds = 60.0,
                          double otherHz = 0.0) {
        auto x = testaudio::noise(0.1, static_cast<size_t>(seconds * kRate), 1, 11)[0];
        for (size_t i = 0; i < x.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            const auto in = [&](const Span& s) { return t >= s.from && t < s.to; };
            const bool other = otherHz > 0.0 && std::any_of(loud.begin() + 1, loud.end(), in);
            if (std::none_of(loud.begin(), loud.end(), in) || other) x[i] *= 0.5f;
            const double hz = other ? otherHz : 700.0;
            if (std::any_of(loud.begin(), loud.end(), in))
                x[i] += static_cast<float>((other ? 0.14 : 0.1) *
                                           std::sin(2.0 * std::numbers::pi * hz * t));
        }
        return x;
    };
    struct Case {
        const char* what;
        std::vector<float> audio;
        bool falseStart;
    };
    const Case cases[] = {
        {"full before a quieter part, back for six seconds", music({{0, 28}, {38, 44}}), false},
        {"full before a quieter part, another record's note for six seconds over it",
         music({{0, 28}, {38, 44}}, 60.0, 990.0), true},
        {"quiet all along but for six seconds louder than anything else", music({{38, 44}}), true},
        {"the same, the quiet going on for half a minute after", music({{38, 44}}, 80.0), true}};
    for (const Case& c : cases) {
        Findings found;
        findFalseStarts({c.audio}, kRate, Options{}, found);
        ASSERT_EQ(found.size(), c.falseStart ? 1u : 0u)
            << c.what << ": " << (found.empty() ? "" : found[0].note);
        if (c.falseStart) EXPECT_EQ(found[0].start, 38.0) << c.what;
    }
}

TEST(FalseStarts, APartOfTheSongOnItsGridIsNoneWhereverItEnters) {
    // Noise under a 120 BPM kick (a beat every 0.5 s from 0), a held tone lifting the mids 6 dB
    // for six seconds: a part the song brings in (a lead, a pad) adds no beat of its own, whether
    // it enters on the beat or off it. Without window tempos nothing is known of the beat, and
    // every such rise is reported.
    for (const double from : {20.0, 20.2, 20.0 + 0.37 * 0.5}) {
        auto x = noiseWithTone(6.0, from, from + 6.0);
        addKicks(x, 0.0);
        Findings withBeat, plain;
        findFalseStarts({x}, kRate, Options{}, withBeat, {120.0, 120.0});
        findFalseStarts({x}, kRate, Options{}, plain);
        EXPECT_TRUE(withBeat.empty()) << from << ": " << withBeat[0].note;
        EXPECT_EQ(plain.size(), 1u) << from;
    }
}

TEST(FalseStarts, ARecordCutOffGoesAwayWhereverTheTrackMovesOn) {
    // Noise (the playing track) 3 dB quieter until 36.2 s (its intro), then at its full level;
    // another record's note over [30.2, 36.2) s, lifting the mids far over both. The mids fall
    // back to the track's new level, not to the intro's, when the note is cut: a false start all
    // the same.
    for (const double intro : {0.7, 1.0}) {
        auto x = testaudio::noise(0.1, 60 * kRate, 1, 11)[0];
        for (size_t i = 0; i < x.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            if (t < 36.2) x[i] *= static_cast<float>(intro);
            if (t >= 30.2 && t < 36.2)
                x[i] += static_cast<float>(0.12 * std::sin(2.0 * std::numbers::pi * 990.0 * t));
        }
        Findings findings;
        findFalseStarts({x}, kRate, Options{}, findings);
        ASSERT_EQ(findings.size(), 1u) << intro;
        EXPECT_EQ(findings[0].start, 30.0) << intro;
        EXPECT_NEAR(findings[0].end, 36.5, 1.5) << intro;
    }
}

TEST(FalseStarts, MidsFadedInOverBarsAreNone) {
    // Another track's drums faded in along the beat (a clash) lift the mids over bars, never by
    // 2.75 dB within two seconds; a track started comes in at once (and is cut within seconds).
    Findings findings;
    findFalseStarts({noiseWithTone(4.0, 20.0, 32.0, 6.0)}, kRate, Options{}, findings);
    EXPECT_TRUE(findings.empty()) << findings[0].note;
    findFalseStarts({noiseWithTone(4.0, 20.0, 27.0, 0.5)}, kRate, Options{}, findings);
    EXPECT_EQ(findings.size(), 1u);
}

TEST(FalseStarts, MidsThatComeInAndStayAreNone) {
    // The drums coming back after a breakdown lift the mids a few dB for good; a fill or a mute
    // seven seconds later dips them for a moment, long enough to read as their going away.
    auto x = noiseWithTone(4.0, 20.0, 60.0);
    scale(x, 27.0, 28.5, 0.3);
    Findings findings;
    findFalseStarts({x}, kRate, Options{}, findings);
    EXPECT_TRUE(findings.empty()) << findings[0].note;
}

// Another track's music added over a playing track from `from` s for `seconds`, 6 dB louder than
// it, its gain rising linearly over `fadeIn` s and falling over `fadeOut` s at the end.
std::vector<float> trackWithOther(double from, double seconds, double fadeIn, double fadeOut) {
    testaudio::ClubTrack playing;
    playing.bpm = 120.0;
    playing.seconds = 70.0;
    playing.seed = 4;
    auto x = testaudio::clubTrack(playing);
    testaudio::ClubTrack other;
    other.style = testaudio::ClubStyle::Techno;
    other.bpm = 120.0;
    other.seconds = seconds + 1.0;
    other.root = 2;
    other.seed = 9;
    const auto added = testaudio::clubTrack(other);
    for (size_t i = 0; i < added.size(); ++i) {
        const double u = static_cast<double>(i) / kRate;
        const double g = std::clamp(std::min(u / fadeIn, (seconds - u) / fadeOut), 0.0, 1.0);
        const size_t at = static_cast<size_t>(from * kRate) + i;
        if (at < x.size()) x[at] += static_cast<float>(2.0 * g * added[i]);
    }
    return x;
}

TEST(FalseStarts, ATrackStartedAndCutIsOneAndAnOverlapOverBarsIsNone) {
    struct Case {
        const char* what;
        double seconds, fadeIn, fadeOut;
        size_t found;
    };
    // At 120 BPM a bar lasts 2 s.
    const Case cases[] = {
        {"started, cut after six seconds", 6.3, 0.2, 0.3, 1},
        {"started, cut after eight seconds", 8.3, 0.2, 0.3, 1},
        {"faded in and out over two bars, seven bars long", 14.0, 4.0, 4.0, 0},
        {"cut in and out, six bars long", 12.0, 0.2, 0.3, 0},
    };
    for (const Case& c : cases) {
        Findings findings;
        findFalseStarts({trackWithOther(24.0, c.seconds, c.fadeIn, c.fadeOut)}, kRate, Options{},
                        findings);
        ASSERT_EQ(findings.size(), c.found) << c.what;
        if (c.found) {
            EXPECT_NEAR(findings[0].start, 24.0, 1.0) << c.what;
            EXPECT_NEAR(findings[0].end, 24.0 + c.seconds, 1.5) << c.what;
        }
    }
}

TEST(FalseStarts, MusicStruckOffTheGridIsAnotherRecordHeldOnItTheSongs) {
    // Noise under a 120 BPM kick; for six seconds, both edges off the beat, a 700-Hz note lifts
    // the mids. Struck 0.37 of a beat after each kick, as a track started wherever the DJ pressed
    // play strikes them, it adds a beat of its own and is reported. Held, it adds none, as the
    // song's own lead or pad does: none, with or without a whistle lifting the highs beside it.
    const double from = 20.2, seconds = 6.0;
    const auto withTone = [&](bool struck, double high) {
        auto x = noiseWithTone(struck ? 20.0 : 4.0, from, from + seconds);
        const auto plain = noiseWithTone(0.0, from, from + seconds);
        for (size_t i = static_cast<size_t>(from * kRate);
             i < static_cast<size_t>((from + seconds) * kRate); ++i) {
            const double t = static_cast<double>(i) / kRate;
            if (struck) {
                const double sinceNote = std::fmod(t - 0.185, 0.5);
                x[i] =
                    plain[i] + (x[i] - plain[i]) * static_cast<float>(std::exp(-sinceNote / 0.15));
            }
            x[i] += static_cast<float>(high * std::sin(2.0 * std::numbers::pi * 3500.0 * t));
        }
        addKicks(x, 0.0);
        return x;
    };
    const std::vector<double> tempos = {120.0, 120.0};
    Findings struck, lead, record;
    findFalseStarts({withTone(true, 0.0)}, kRate, Options{}, struck, tempos);
    findFalseStarts({withTone(false, 0.0)}, kRate, Options{}, lead, tempos);
    findFalseStarts({withTone(false, 0.3)}, kRate, Options{}, record, tempos);
    EXPECT_EQ(struck.size(), 1u);
    EXPECT_TRUE(lead.empty()) << lead[0].note;
    EXPECT_TRUE(record.empty()) << record[0].note;
}

TEST(FalseStarts, ThePlayingMusicMadeLouderIsNone) {
    // Noise under a held 700-Hz tone; for six seconds, off any beat, a second tone lifts the mids
    // by about 6 dB. Another record's note (at 990 Hz) is a false start; the held tone made twice
    // as loud (a filter opening on it, the song's own swell) is none.
    const auto withTone = [](double hz, double amplitude) {
        auto x = testaudio::noise(0.1, 60 * kRate, 1, 11)[0];
        for (size_t i = 0; i < x.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            x[i] += static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 700.0 * t));
            if (t >= 20.2 && t < 26.2)
                x[i] += static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * t));
        }
        return x;
    };
    Findings other, louder;
    findFalseStarts({withTone(990.0, 0.5)}, kRate, Options{}, other);
    EXPECT_EQ(other.size(), 1u);
    findFalseStarts({withTone(700.0, 0.3)}, kRate, Options{}, louder);
    EXPECT_TRUE(louder.empty()) << louder[0].note;
}

TEST(FalseStarts, MidsThatFillTheQuietBetweenHitsAreNone) {
    // Short hits on every beat over a quiet floor: a quiet tone under them lifts the mean log
    // level of the mids by many dB while adding almost no energy, as a fill or a filter opening
    // does; the same tone louder than the hits is another track coming in.
    auto hits = testaudio::noise(0.01, 60 * kRate, 1, 5)[0];
    const auto burst = testaudio::noise(0.5, static_cast<size_t>(0.05 * kRate), 1, 3)[0];
    for (size_t beat = 0; beat * kRate / 2 + burst.size() < hits.size(); ++beat)
        std::copy(burst.begin(), burst.end(), hits.begin() + beat * kRate / 2);
    const auto withTone = [&](double amplitude) {
        auto x = hits;
        for (size_t i = 24 * kRate; i < 30 * kRate; ++i)
            x[i] += static_cast<float>(amplitude *
                                       std::sin(2.0 * std::numbers::pi * 700.0 * i / kRate));
        return x;
    };
    Findings quiet, loud;
    findFalseStarts({withTone(0.02)}, kRate, Options{}, quiet);
    EXPECT_TRUE(quiet.empty()) << quiet[0].note;
    findFalseStarts({withTone(0.3)}, kRate, Options{}, loud);
    EXPECT_EQ(loud.size(), 1u);
}

namespace {

// Music of two bars at 120 BPM (a bar of 2 s): a kick on every beat and a chord of three tones
// that stops for the last eighth of every bar (a produced stop). `chordGain` and `kickGain` set
// the voices' levels from `from` to `to` s.
std::vector<float> stoppingMusic(double seconds, double from = 1e9, double to = 1e9,
                                 double chordGain = 1.0, double kickGain = 1.0) {
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const bool inside = t >= from && t < to;
        const double inBar = std::fmod(t, 2.0);
        const double beat = std::fmod(t, 0.5);
        double chord = 0.0;
        if (inBar < 1.75)
            for (const double hz : {220.0, 277.2, 329.6})
                chord += 0.08 * std::sin(2.0 * std::numbers::pi * hz * t);
        const double kick =
            beat < 0.2 && inBar < 1.75
                ? 0.6 * std::exp(-beat / 0.05) * std::sin(2.0 * std::numbers::pi * 55.0 * beat)
                : 0.0;
        out[i] = static_cast<float>((inside ? chordGain : 1.0) * chord +
                                    (inside ? kickGain : 1.0) * kick);
    }
    return out;
}

} // namespace

TEST(LevelDrops, AFallTheBarsEitherSideAlsoMakeIsTheMusic) {
    // The stop at the end of every bar falls as deep as a dropout; the bars either side fall
    // there too, so it is the music's own.
    const auto music = stoppingMusic(40.0);
    Findings own;
    findLevelDrops({music}, kRate, Options{}, own, {120.0});
    EXPECT_TRUE(own.empty()) << own[0].note;
    // A quarter second at -30 dB in the middle of a bar, where both sides play: a dropout.
    auto lost = music;
    scale(lost, 20.6, 20.85, 0.0316);
    Findings found;
    findLevelDrops({lost}, kRate, Options{}, found, {120.0});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, kDropout);
    EXPECT_NEAR(found[0].start, 20.6, 0.02);
}

TEST(LevelDrops, AGapLowersEveryBandAlikeABreakdownDoesNot) {
    // Eight seconds 14 dB down: the mix lost level. Eight seconds without the kick (a
    // breakdown): the low band falls far more than the chord's, and the music goes on.
    auto faded = stoppingMusic(60.0, 24.0, 32.0, 0.2, 0.2);
    Findings gap;
    findLevelDrops({faded}, kRate, Options{}, gap, {120.0});
    ASSERT_EQ(gap.size(), 1u);
    EXPECT_EQ(gap[0].kind, kGap);
    const auto breakdown = stoppingMusic(60.0, 24.0, 32.0, 1.0, 0.0);
    Findings none;
    findLevelDrops({breakdown}, kRate, Options{}, none, {120.0});
    EXPECT_TRUE(none.empty()) << none[0].note;
}

namespace {

// One note per beat at `bpm`: a 220 Hz tone whose amplitude dies away with time constant `ring`
// (s), except on the beats in `dry`, whose note dies away with `dryRing` and leaves a rest.
std::vector<float> notesPerBeat(double seconds, double bpm, double ring,
                                std::initializer_list<int> dry, double dryRing) {
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    const double beat = 60.0 / bpm;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const auto n = static_cast<int>(std::floor(t / beat));
        const double s = t - n * beat;
        const bool rest = std::find(dry.begin(), dry.end(), n) != dry.end();
        out[i] = static_cast<float>(0.5 * std::exp(-s / (rest ? dryRing : ring)) *
                                    std::sin(2.0 * std::numbers::pi * 220.0 * t));
    }
    return out;
}

} // namespace

namespace {

// Music at 120 BPM holds no fall of its own; the same music `gain` down over [from, to) s is one
// dropout, starting within `slack` s of the loss.
void expectOnlyTheLossIsADropout(const std::vector<float>& music, double from, double to,
                                 double gain, double slack) {
    Findings own;
    findLevelDrops({music}, kRate, Options{}, own, {120.0});
    EXPECT_TRUE(own.empty()) << own[0].start << " " << own[0].note;
    auto lost = music;
    scale(lost, from, to, gain);
    Findings found;
    findLevelDrops({lost}, kRate, Options{}, found, {120.0});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, kDropout);
    EXPECT_NEAR(found[0].start, from, slack);
}

} // namespace

TEST(LevelDrops, ARestTheNotesDieAwayIntoIsTheMusic) {
    // At 120 BPM, three beats far apart (not a whole number of bars) have a short note: its tail
    // slides 30 dB and more below the music around it, over a few frames, before the next hit.
    // The mix losing 30 dB for a quarter second in the middle of a beat drops at once: a dropout,
    // rests or no rests around it.
    expectOnlyTheLossIsADropout(notesPerBeat(40.0, 120.0, 0.25, {21, 38, 55}, 0.03), 16.1, 16.35,
                                0.0316, 0.02);
}

TEST(LevelDrops, ALossThatCutsInJustBeforeAHitLastsAsLongAsTheHitIsLost) {
    // A hit on every beat at 120 BPM over a steady bed 25 dB under it: the level's context is
    // the bed's. The mix losing 30 dB from 60 ms before a hit for a quarter second falls far under
    // the context only until the hit, which still sounds as loud as the bed; the bars either side
    // play that hit 30 dB louder, so the loss lasts the whole quarter second, no brief fall.
    std::vector<float> music(static_cast<size_t>(40.0 * kRate));
    uint32_t noise = 99;
    for (size_t i = 0; i < music.size(); ++i) {
        const double t = std::fmod(static_cast<double>(i) / kRate, 0.5);
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        music[i] = static_cast<float>(0.5 * std::exp(-t / 0.03) *
                                          std::sin(2.0 * std::numbers::pi * 60.0 * t) +
                                      0.028 * white);
    }
    Findings own;
    findLevelDrops({music}, kRate, Options{}, own, {120.0});
    EXPECT_TRUE(own.empty()) << own[0].start << " " << own[0].note;
    auto lost = music;
    scale(lost, 20.44, 20.69, 0.0316);
    Findings found;
    findLevelDrops({lost}, kRate, Options{}, found, {120.0});
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].kind, kDropout);
    EXPECT_NEAR(found[0].start, 20.44, 0.03);
    EXPECT_GT(found[0].end, 20.6);
    EXPECT_GT(found[0].confidence, 0.7) << found[0].note;
}

TEST(LevelDrops, ALossFromLateInANotesTailIsADropoutATailCutToZeroIsNone) {
    // Three beats have a short note whose tail slides far under the music. The mix losing 30 dB
    // for a quarter second from late in such a tail: the level slides with the tail, then falls
    // at once, and the music goes on under the loss.
    const auto music = notesPerBeat(40.0, 120.0, 0.25, {21, 38, 55}, 0.06);
    expectOnlyTheLossIsADropout(music, 10.7, 10.95, 0.0316, 0.03);
    // The same tail cut to digital zero until the next note is the sampled note ending.
    auto cut = music;
    scale(cut, 10.7, 11.0, 0.0);
    Findings none;
    findLevelDrops({cut}, kRate, Options{}, none, {120.0});
    EXPECT_TRUE(none.empty()) << none[0].start << " " << none[0].note;
}

namespace {

// Drums at 120 BPM: a kick on the beat and a hat between. From `from` to `to` s they play at
// `gain`, and with `swapped` trade places there (the kick on the off-beat, as another part of a
// song may have it): every band as loud as with the first pattern, the pattern another.
std::vector<float> kickAndHat(double seconds, double from, double to, double gain, bool swapped) {
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    uint32_t noise = 12345;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const bool inside = t >= from && t < to;
        const double onBeat = std::fmod(t, 0.5), offBeat = std::fmod(t + 0.25, 0.5);
        const double kickAt = inside && swapped ? offBeat : onBeat;
        const double hatAt = inside && swapped ? onBeat : offBeat;
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        const double kick =
            0.6 * std::exp(-kickAt / 0.08) * std::sin(2.0 * std::numbers::pi * 55.0 * kickAt);
        const double hat = 0.15 * std::exp(-hatAt / 0.03) * white;
        out[i] = static_cast<float>((inside ? gain : 1.0) * (kick + hat));
    }
    return out;
}

} // namespace

TEST(LevelDrops, AGapIsTheSameMusicQuieterAnotherPartIsNone) {
    struct Case {
        bool swapped;
        bool gap;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        // Eight seconds 14 dB down, in every band alike.
        const auto x = kickAndHat(60.0, 24.1, 32.1, 0.2, c.swapped);
        Findings found;
        findLevelDrops({x}, kRate, Options{}, found, {120.0});
        const bool gap = std::any_of(found.begin(), found.end(), [](const Finding& f) {
            return f.kind == kGap && f.start < 28.0 && f.end > 28.0;
        });
        EXPECT_EQ(gap, c.gap) << (c.swapped ? "another pattern" : "the same pattern");
        // Without a tempo nothing tells the two apart: both are gaps.
        Findings plain;
        findLevelDrops({x}, kRate, Options{}, plain, {});
        EXPECT_TRUE(std::any_of(plain.begin(), plain.end(),
                                [](const Finding& f) { return f.kind == kGap; }));
    }
}

namespace {

// A half-time beat at 150 BPM (a hit every 0.8 s): a 0.2-s low hit over a quiet bed of noise
// 20 dB under it. Three quarters of the frames hold only the bed, so the level's median is the
// bed's, and over [from, to) s the whole is faded down by `gain`.
std::vector<float> hitsOverABed(double seconds, double from, double to, double gain) {
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    uint32_t noise = 777;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double inHit = std::fmod(t, 0.8);
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        const double hit =
            inHit < 0.2 ? 0.5 * std::sin(2.0 * std::numbers::pi * 60.0 * inHit) : 0.0;
        const double bed = 0.05 * 0.7 * white;
        out[i] = static_cast<float>((t >= from && t < to ? gain : 1.0) * (hit + bed));
    }
    return out;
}

} // namespace

TEST(LevelDrops, AGapInMusicMostlyQuietBetweenItsHitsIsFound) {
    // Faded 14 dB down for six seconds, the hits land about on the bed the music had around
    // them: the gap is told by the power the hits carry, which fell by as much.
    const double from = 30.13, to = from + 6.0;
    Findings found;
    findLevelDrops({hitsOverABed(70.0, from, to, 0.2)}, kRate, Options{}, found, {150.0});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, kGap);
    EXPECT_NEAR(found[0].start, from, 0.5);
    EXPECT_NEAR(found[0].end, to, 0.5);
    EXPECT_GE(found[0].confidence, 0.9);
    // The same beat untouched holds nothing: its quiet between the hits is no gap.
    Findings none;
    findLevelDrops({hitsOverABed(70.0, 0.0, 0.0, 1.0)}, kRate, Options{}, none, {150.0});
    EXPECT_TRUE(none.empty()) << none.front().note;
}

TEST(LevelDrops, StabsFadedUnderTheSilenceLevelAreMusicDigitalZeroIsNot) {
    // Six seconds of a breakdown whose only voice is a short stab on every beat, peaking near
    // -50 dBFS and dying into digital zero before the next: quiet, yet the music plays on.
    auto music = stoppingMusic(40.0);
    for (size_t i = static_cast<size_t>(16.0 * kRate); i < static_cast<size_t>(22.0 * kRate); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double s = std::fmod(t, 0.5);
        music[i] = s < 0.15 ? static_cast<float>(0.004 * std::exp(-s / 0.03) *
                                                 std::sin(2.0 * std::numbers::pi * 440.0 * t))
                            : 0.0f;
    }
    Findings own;
    findLevelDrops({music}, kRate, Options{}, own, {120.0});
    EXPECT_TRUE(std::none_of(own.begin(), own.end(), [](const Finding& f) {
        return f.kind == kSilence;
    })) << own[0].note;
    // The same six seconds at digital zero: the signal lost.
    auto lost = stoppingMusic(40.0);
    scale(lost, 16.0, 22.0, 0.0);
    Findings found;
    findLevelDrops({lost}, kRate, Options{}, found, {120.0});
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].kind, kSilence);
    EXPECT_EQ(found[0].confidence, 1.0);
}

TEST(LevelDrops, AStretchBarelyUnderTheSilenceLevelIsNoSilence) {
    // Music at about -13.5 dBFS turned down for 0.8 s: to -48 dBFS it still sounds, a quiet
    // moment; to -80 dBFS only a floor is left.
    struct Case {
        double gain;
        bool silence;
    };
    for (const Case c : {Case{0.0188, false}, Case{0.00047, true}}) {
        auto x = steady(12.0);
        scale(x, 6.0, 6.8, c.gain);
        const auto found = drops(x);
        EXPECT_EQ(std::any_of(found.begin(), found.end(),
                              [](const Finding& f) { return f.kind == kSilence; }),
                  c.silence)
            << c.gain;
    }
}

TEST(LevelDrops, TheMixLosingLevelFromAQuietTailOnIsADropout) {
    // A long kick on every beat at 120 BPM, its tail sliding far under the music before the next
    // one. 35 dB lost from late in a tail over the next kick: the level slides into the loss with
    // the tail, yet the bars either side go on over it at one distance.
    std::vector<float> music(static_cast<size_t>(40.0 * kRate));
    for (size_t i = 0; i < music.size(); ++i) {
        const double t = std::fmod(static_cast<double>(i) / kRate, 0.5);
        music[i] = static_cast<float>(0.6 * std::exp(-t / 0.12) *
                                      std::sin(2.0 * std::numbers::pi * 55.0 * t));
    }
    expectOnlyTheLossIsADropout(music, 20.43, 20.68, 0.0178, 0.05);
}

namespace {

// Sparse music at 120 BPM: a short chord stab half a beat after every beat, dying into digital
// zero within 30 ms; the bar starting at `leftOutBar` s leaves its third stab out, and from
// `shorterFrom` s on the stabs are held 60 ms less.
std::vector<float> sparseStabs(double seconds, double leftOutBar, double shorterFrom = 1e9) {
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double inBar = std::fmod(t, 2.0);
        const double s = std::fmod(inBar, 0.5) - 0.25;
        const double held = t < shorterFrom ? 0.1 : 0.04;
        if (s < 0.0 || s >= held + 0.03) continue;
        if (std::abs(t - inBar - leftOutBar) < 1e-6 && inBar >= 1.0 && inBar < 1.5) continue;
        const double env = s < held ? 1.0 : 1.0 - (s - held) / 0.03;
        out[i] = static_cast<float>(0.2 * env *
                                    (std::sin(2.0 * std::numbers::pi * 440.0 * t) +
                                     std::sin(2.0 * std::numbers::pi * 660.0 * t)));
    }
    return out;
}

} // namespace

TEST(LevelDrops, ANoteLeftOutOfSparseMusicIsNoSureSilenceDigitalZeroCutIntoItIs) {
    // The bar at 16 s rests from its second stab's end to its fourth, near nine tenths of a
    // second of digital zero: the bars beside it rest there too, silent but for that stab.
    const auto music = sparseStabs(40.0, 16.0);
    Findings own;
    findLevelDrops({music}, kRate, Options{}, own, {120.0});
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].kind, kSilence);
    EXPECT_NEAR(own[0].start, 16.88, 0.03);
    EXPECT_NEAR(own[0].end, 17.75, 0.03);
    EXPECT_LT(own[0].confidence, 0.7);
    EXPECT_NE(own[0].note.find("could be the song leaving it out"), std::string::npos)
        << own[0].note;
    // A second of digital zero cut into the same music from the middle of one stab to the middle
    // of another: the signal lost.
    auto lost = sparseStabs(40.0, -100.0);
    scale(lost, 16.78, 17.78, 0.0);
    Findings found;
    findLevelDrops({lost}, kRate, Options{}, found, {120.0});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, kSilence);
    EXPECT_NEAR(found[0].start, 16.78, 0.02);
    EXPECT_EQ(found[0].confidence, 1.0);
}

TEST(LevelDrops, ALossInSparseMusicIsNoStopBetweenParts) {
    // A second of digital zero cut into sparse stabs that are held a little shorter after it: the
    // same part, whose rests fill more of the bars after the loss than before it. The mean log
    // level of two bars either side differs by more than a stop's parts do; the power they carry
    // does not.
    auto lost = sparseStabs(40.0, -100.0, 17.78);
    scale(lost, 16.78, 17.78, 0.0);
    Findings found;
    findLevelDrops({lost}, kRate, Options{}, found, {120.0});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, kSilence);
    EXPECT_EQ(found[0].confidence, 1.0);
}

TEST(LevelDrops, AShortQuietStretchHoldingANoteOfAQuietPassageIsMusic) {
    // A quiet stretch over a floor near -67 dBFS that a stab at -50 dBFS sounds in. In a quiet
    // passage (a breakdown's stabs at -42 dBFS every half second over the same floor) that leaves
    // out two of its stabs, it is the passage's own quieter moment; amid music at -13.5 dBFS, the
    // music turned down.
    const auto tone = [](double t, double amplitude) {
        return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 440.0 * t));
    };
    for (const bool passage : {true, false}) {
        auto x = passage ? testaudio::noise(0.0008, 12 * kRate, 1, 5)[0] : steady(12.0);
        const auto floor = testaudio::noise(0.0008, x.size(), 1, 7)[0];
        for (size_t i = 0; i < x.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            const bool quiet = t >= 5.9 && t < 6.9;
            if (passage && !quiet && std::fmod(t, 0.5) < 0.1) x[i] += tone(t, 0.0112);
            if (!passage && t >= 6.0 && t < 6.8) x[i] = floor[i];
            if (t >= 6.35 && t < 6.45) x[i] += tone(t, 0.0045);
        }
        const auto found = drops(x);
        EXPECT_EQ(std::any_of(found.begin(), found.end(),
                              [](const Finding& f) { return f.kind == kSilence; }),
                  !passage)
            << passage << " " << (found.empty() ? "" : found[0].note);
    }
}
