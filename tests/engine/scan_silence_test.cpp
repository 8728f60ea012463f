// Silences amid the music: the rests and stops the music makes itself are none, the signal lost
// is flagged as sure as a defect gets, wherever it falls.
#include "analysis/tempo_estimation.h"
#include "scan/levels_stage/levels_stage.h"
#include "scan/scan_frame.h"
#include "support/groove_music.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

using namespace quillbarrow;
using namespace quillbarrow::scan;

namespace {

constexpr uint32_t kRate = 11025;
constexpr double kTau = 2.0 * std::numbers::pi;
// The mix check's list shows flags from this confidence on unless asked for all.
constexpr double kShownConfidence = 0.7;

void addChord(std::vector<float>& out, double from, double to, double amplitude) {
    for (size_t i = static_cast<size_t>(from * kRate);
         i < static_cast<size_t>(to * kRate) && i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        for (const double hz : {220.0, 277.2, 329.6})
            out[i] += static_cast<float>(amplitude * std::sin(kTau * hz * t));
    }
}

void addKick(std::vector<float>& out, double at) {
    for (size_t i = 0; i < kRate / 4; ++i) {
        const double s = static_cast<double>(i) / kRate;
        const auto k = static_cast<size_t>(at * kRate) + i;
        if (k < out.size())
            out[k] += static_cast<float>(0.6 * std::exp(-s / 0.06) * std::sin(kTau * 55.0 * s));
    }
}

void zero(std::vector<float>& x, double from, double to) {
    for (size_t i = static_cast<size_t>(from * kRate);
         i < static_cast<size_t>(to * kRate) && i < x.size(); ++i)
        x[i] = 0.0f;
}

// A sparse breakdown at 120 BPM (a bar of 2 s): chord stabs of 0.2 s on beats one and three,
// digital zero between them, so every bar rests 0.8 s twice at the same places.
std::vector<float> stabs(double seconds) {
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    for (double bar = 0.0; bar < seconds; bar += 2.0)
        for (const double at : {0.0, 1.0}) addChord(out, bar + at, bar + at + 0.2, 0.1);
    return out;
}

// At 100 BPM (a beat of 0.6 s, a bar of 2.4 s): eight bars of a kick on every beat and a bass
// under a pad, then four bars of the pad alone whose last beat is silent (the stop before the
// drop), then the kick, the bass and the pad again. `stopBeats` lengthens the stop.
std::vector<float> breakdownAndDrop(double stopBeats = 1.0) {
    const double beat = 0.6, bar = 4 * beat, breakFrom = 8 * bar, drop = 12 * bar;
    const double seconds = 24 * bar;
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    addChord(out, 0.0, drop - stopBeats * beat, 0.06);
    addChord(out, drop, seconds, 0.06);
    for (double t = 0.0; t < seconds; t += beat)
        if (t < breakFrom - 1e-9 || t >= drop - 1e-9) addKick(out, t);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        if (t < breakFrom || t >= drop)
            out[i] += static_cast<float>(0.1 * std::sin(kTau * 55.0 * t));
    }
    return out;
}

Findings silencesIn(const std::vector<float>& x, double bpm) {
    Findings found;
    findLevelDrops({x}, kRate, Options{}, found, {bpm, bpm});
    std::erase_if(found, [](const Finding& f) { return f.kind != kSilence; });
    return found;
}

std::string describe(const Findings& findings) {
    std::string out;
    for (const auto& f : findings)
        out += std::string(kindName(f.kind)) + " " + std::to_string(f.start) + "-" +
               std::to_string(f.end) + " " + std::to_string(f.confidence) + " " + f.note + "\n";
    return out;
}

} // namespace

TEST(Silences, TheMusicsOwnRestsAndStopsAreNone) {
    const auto rests = silencesIn(stabs(40.1), 120.0);
    EXPECT_TRUE(rests.empty()) << describe(rests);
    const auto stop = silencesIn(breakdownAndDrop(), 100.0);
    EXPECT_TRUE(stop.empty()) << describe(stop);
}

TEST(Silences, TheSignalLostAmidTheMusicIsSure) {
    struct Case {
        const char* what;
        std::vector<float> audio;
        double bpm, from, to; // the lost signal
        bool sure = true;
    };
    auto overStab = stabs(40.1);
    zero(overStab, 20.6, 21.6); // takes the stab of 21 s with it
    auto inBreakdown = breakdownAndDrop();
    zero(inBreakdown, 22.1, 23.1);
    auto inDrums = breakdownAndDrop();
    zero(inDrums, 10.3, 11.3);
    // Silence of two and a half bars between the breakdown and the drop: no stop lasts so long.
    const auto deadAir = breakdownAndDrop(10.0);
    // A loss that begins and ends in the stabs' own rests takes one stab out: the bars beside it
    // rest there too but for that stab, as when the song leaves a note out. Reported, not as sure.
    const Case cases[] = {{"over a stab", overStab, 120.0, 20.6, 21.6, false},
                          {"in a breakdown", inBreakdown, 100.0, 22.1, 23.1},
                          {"under the drums", inDrums, 100.0, 10.3, 11.3},
                          {"between two parts", deadAir, 100.0, 22.8, 28.8}};
    for (const Case& c : cases) {
        const auto found = silencesIn(c.audio, c.bpm);
        ASSERT_EQ(found.size(), 1u) << c.what << "\n" << describe(found);
        // The stabs' own rests either side join the silence.
        EXPECT_LE(found[0].start, c.from + 0.011) << c.what;
        EXPECT_GE(found[0].end, c.to - 0.011) << c.what;
        EXPECT_GE(found[0].start, c.from - 0.9) << c.what;
        EXPECT_LE(found[0].end, c.to + 0.9) << c.what;
        if (c.sure) {
            EXPECT_EQ(found[0].confidence, 1.0) << c.what;
        } else {
            EXPECT_LT(found[0].confidence, kShownConfidence) << c.what;
            EXPECT_NE(found[0].note.find("could be the song leaving it out"), std::string::npos)
                << c.what << ": " << found[0].note;
        }
    }
}

TEST(Silences, ARecordsLeadInAndTailAreListedBelowTheShownConfidence) {
    // Two seconds of digital zero: at the very start or end of the audio they are a record's
    // lead-in or tail, which every finished record has; between two passages they are dead air.
    struct Case {
        const char* where;
        double from, to;
        bool shown;
    };
    const double seconds = 24 * 4 * 0.6;
    const Case cases[] = {{"opening the audio", 0.0, 2.0, false},
                          {"closing the audio", seconds - 2.0, seconds, false},
                          {"between two passages", 30.0, 32.0, true}};
    for (const Case& c : cases) {
        auto audio = breakdownAndDrop();
        zero(audio, c.from, c.to);
        const auto found = silencesIn(audio, 100.0);
        ASSERT_EQ(found.size(), 1u) << c.where << "\n" << describe(found);
        EXPECT_NEAR(found[0].start, c.from, 0.6) << c.where;
        EXPECT_EQ(found[0].confidence >= kShownConfidence, c.shown)
            << c.where << ": " << found[0].confidence;
    }
}

TEST(Silences, ASecondOfDigitalZeroInAProducedTrackIsShownByDefault) {
    // Tracks with their own breakdowns, stops, intros and fills; one second of digital zero in
    // the middle is the one silence, and the list's default filter shows it.
    using testaudio::GrooveStyle;
    for (const GrooveStyle style : {GrooveStyle::House, GrooveStyle::Trap, GrooveStyle::HipHop}) {
        testaudio::GrooveTrack track;
        track.style = style;
        track.bpm = style == GrooveStyle::HipHop ? 88.0
                    : style == GrooveStyle::Trap ? 140.0
                                                 : 124.0;
        track.seconds = 150.0;
        track.seed = 11;
        auto mix = testaudio::grooveTrack(track);
        zero(mix, 75.23, 76.23);
        std::vector<double> tempos;
        for (const auto& s : tempo::estimateSegments(mix, 30.0)) tempos.push_back(s.bpm);
        auto found = scanMix(mix, kRate, tempos, Options{}, nullptr);
        std::erase_if(found, [](const Finding& f) { return f.kind != kSilence; });
        const char* name = testaudio::grooveStyleName(style);
        ASSERT_EQ(found.size(), 1u) << name << "\n" << describe(found);
        EXPECT_NEAR(found[0].start, 75.23, 0.02) << name;
        EXPECT_NEAR(found[0].end, 76.23, 0.02) << name;
        EXPECT_GE(found[0].confidence, kShownConfidence) << name;
    }
}

TEST(Silences, AQuietRestBesideTheMusicsOwnRestsIsTheirs) {
    // The stab breakdown over a faint hiss (about -83 dBFS): its rests hold sound, not digital
    // zero. In the eleventh bar the second stab comes 0.15 s late, so the rest before it lasts
    // longer than the bars around rest there; the rests beside it are the bars' own.
    auto audio = stabs(40.1);
    uint32_t seed = 12345;
    for (float& x : audio) {
        seed = seed * 1664525u + 1013904223u;
        x += 2.5e-4f * (static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f);
    }
    addChord(audio, 21.0, 21.2, -0.1);
    addChord(audio, 21.15, 21.35, 0.1);
    const auto found = silencesIn(audio, 120.0);
    EXPECT_TRUE(found.empty()) << describe(found);
    // Digital zero there is the signal lost all the same.
    zero(audio, 20.2, 21.15);
    const auto lost = silencesIn(audio, 120.0);
    ASSERT_EQ(lost.size(), 1u) << describe(lost);
    EXPECT_NEAR(lost[0].start, 20.2, 0.02);
    EXPECT_NEAR(lost[0].end, 21.15, 0.02);
}
