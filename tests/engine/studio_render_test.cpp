// Transition renders through the bridge: result record, key-lock and varispeed lengths and
// pitch, sample-rate conversion of deck B, tempo estimation, windows against whole decks, every
// error, and the destination file on success and failure.
#include "bridge/qb_host.h"
#include "expected_checks.h"
#include "studio/transition_renderer.h"
#include "studio/transition_spec.h"
#include "support/host_error.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>

using namespace quillbarrow;
using studio::TransitionRenderSpec;

namespace {

// Kicks at a tempo over a steady tone, stereo, as a float WAV.
PlanarChannels kicksAndTone(double bpm, double toneHz, uint32_t rate, double seconds) {
    PlanarChannels out(2, Channel(size_t(seconds * rate)));
    const double beat = 60.0 / bpm;
    for (size_t i = 0; i < out[0].size(); ++i) {
        const double t = double(i) / rate;
        const double b = std::fmod(t, beat);
        const double kick =
            b < 0.15 ? 0.6 * std::sin(2 * std::numbers::pi * 55 * b) * std::exp(-b / 0.05) : 0.0;
        const double tone = 0.2 * std::sin(2 * std::numbers::pi * toneHz * t);
        out[0][i] = out[1][i] = float(kick + tone);
    }
    return out;
}

struct WavFile {
    PlanarChannels channels;
    uint32_t rate = 0;
    int format = 0;
};

WavFile readWav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    WavFile w;
    if (!f) return w;
    std::vector<float> interleaved(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    w.rate = uint32_t(info.samplerate);
    w.format = info.format;
    w.channels.assign(size_t(info.channels), Channel(size_t(info.frames)));
    for (size_t i = 0; i < size_t(info.frames); ++i)
        for (size_t c = 0; c < size_t(info.channels); ++c)
            w.channels[c][i] = interleaved[i * size_t(info.channels) + c];
    return w;
}

// Frequency of the tone from the rising zero crossings of the sample differences (which keep
// the tone and all but remove the kicks) over [from, to) seconds.
double frequency(const Channel& x, uint32_t rate, double from, double to) {
    size_t first = 0, last = 0, count = 0;
    auto d = [&](size_t i) { return x[i] - x[i - 1]; };
    for (size_t i = size_t(from * rate) + 2; i < size_t(to * rate); ++i)
        if (d(i - 1) < 0.0f && d(i) >= 0.0f) {
            if (count == 0) first = i;
            last = i;
            ++count;
        }
    return count < 2 ? 0.0 : double(count - 1) * rate / double(last - first);
}

// A short transition: one phrase each for lead, in-curve, swap, out-curve and tail.
TransitionRenderSpec shortSpec(const std::string& a, const std::string& b) {
    TransitionRenderSpec s;
    s.a = {a, 8.0, 120};
    s.b = {b, 4.0, 125};
    s.leadPhrases = 1;
    s.inCurve.phrases = 1;
    s.swapAtPhrase = 1;
    s.outCurve.phrases = 1;
    s.outCurve.toPercent = 50; // ignored: the fade-out ends in silence
    s.tailPhrases = 1;
    return s;
}

class StudioRender : public ::testing::Test {
  protected:
    static constexpr uint32_t kRate = 22050;
    void SetUp() override {
        trackA = dir.file("a.wav");
        trackB = dir.file("b.wav");
        testaudio::writeWav(trackA, kicksAndTone(120, 330, kRate, 36), kRate);
        testaudio::writeWav(trackB, kicksAndTone(125, 1000, kRate, 36), kRate);
    }
    testaudio::TempDir dir;
    std::string trackA, trackB;
    QBHost host;
};

} // namespace

TEST_F(StudioRender, KeyLockRenderAndResultRecord) {
    TransitionRenderSpec spec = shortSpec(trackA, trackB);
    spec.bpm = 122;
    const std::string out = dir.file("out.wav");
    QBError error;
    const auto result = keepError(host.renderTransition(spec, "file://" + out), error);
    ASSERT_TRUE(result) << error.message;
    const double beat = 60.0 / 122, phrase = 16 * beat;
    const double lead = std::min(8.0 / (122.0 / 120), phrase);
    EXPECT_NEAR(result->bEnter, lead, 1e-9);
    EXPECT_NEAR(result->swap, lead + phrase, 1e-9);
    EXPECT_NEAR(result->aOutStart, lead + phrase + beat, 1e-9);
    EXPECT_NEAR(result->aEnd, lead + 2 * phrase + beat, 1e-9);
    const double end = lead + 3 * phrase + beat;
    EXPECT_NEAR(result->end, end, 1e-9);
    EXPECT_NEAR(result->speedA, 122.0 / 120, 1e-12);
    EXPECT_NEAR(result->speedB, 122.0 / 125, 1e-12);
    EXPECT_EQ(result->bpm, 122.0);
    static_assert(std::is_unsigned_v<decltype(result->sampleRate)>);
    EXPECT_EQ(result->sampleRate, kRate);
    EXPECT_EQ(result->path, out);
    EXPECT_LE(result->peakDb, 6.0);
    EXPECT_LE(result->guardGainDb, 0.0);
    EXPECT_LE(std::fabs(result->alignmentMs), 80.0);

    const WavFile wav = readWav(out);
    ASSERT_EQ(wav.channels.size(), 2u);
    EXPECT_EQ(wav.rate, kRate);
    EXPECT_EQ(wav.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    EXPECT_EQ(wav.channels[0].size(), size_t(std::llround(end * kRate)));
    // In the tail B plays alone at its own pitch.
    EXPECT_NEAR(frequency(wav.channels[0], kRate, end - 6, end - 1), 1000.0, 3.0);
}

// "bpm" 0 runs at A's tempo, leaving A untouched; without key lock B is resampled to
// nearest(44100 ÷ 0.96875) Hz and played at 44100 Hz, slower and lower. B at 48 kHz is first
// brought to A's 44.1 kHz.
TEST_F(StudioRender, VarispeedRenderAtDeckARate) {
    const std::string a = dir.file("a44.wav"), b = dir.file("b48.wav");
    testaudio::writeWav(a, kicksAndTone(124, 330, 44100, 36), 44100);
    testaudio::writeWav(b, kicksAndTone(128, 1000, 48000, 36), 48000);
    TransitionRenderSpec spec = shortSpec(a, b);
    spec.bpm = 0;
    spec.a.bpm = 124;
    spec.b.bpm = 128;
    spec.keylock = false;
    const std::string out = dir.file("vari.wav");
    QBError error;
    const auto result = keepError(host.renderTransition(spec, out), error);
    ASSERT_TRUE(result) << error.message;
    EXPECT_EQ(result->bpm, 124.0);
    EXPECT_EQ(result->speedA, 1.0);
    EXPECT_EQ(result->speedB, 0.96875);
    EXPECT_EQ(result->sampleRate, 44100u);
    const double end = result->end;
    const WavFile wav = readWav(out);
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_EQ(wav.channels[1].size(), size_t(std::llround(end * 44100)));
    EXPECT_NEAR(frequency(wav.channels[1], 44100, end - 6, end - 1), 1000.0 * 0.96875, 3.0);
}

// A deck whose tempo is within a hair of the transition's plays unstretched, as long as it drifts
// by at most a millisecond against the other deck while both are heard (16.5 s here); a larger
// difference is still matched.
TEST_F(StudioRender, NearlyMatchedDeckPlaysUnstretched) {
    struct Case {
        double bpmA;
        bool keylock;
        double speedA;
    };
    for (const Case c : {Case{120.006, true, 1.0}, Case{120.006, false, 1.0},
                         Case{120.012, true, 120.0 / 120.012}}) {
        TransitionRenderSpec spec = shortSpec(trackA, trackB);
        spec.bpm = 120;
        spec.a.bpm = c.bpmA;
        spec.keylock = c.keylock;
        QBError error;
        const auto result = keepError(host.renderTransition(spec, dir.file("near.wav")), error);
        ASSERT_TRUE(result) << error.message;
        EXPECT_EQ(result->speedA, c.speedA) << c.bpmA;
        EXPECT_EQ(result->speedB, 120.0 / 125) << c.bpmA;
        const double lead = std::min(8.0 / c.speedA, 16 * 0.5);
        EXPECT_NEAR(result->bEnter, lead, 1e-9) << c.bpmA;
    }
}

// The render of the used windows equals the render of whole tempo-matched decks.
TEST_F(StudioRender, WindowsRenderAsTheWholeDecks) {
    for (bool keylock : {false, true}) {
        TransitionRenderSpec spec = shortSpec(trackA, trackB);
        spec.bpm = 122;
        spec.keylock = keylock;
        const std::string windows = dir.file("w.wav"), whole = dir.file("x.wav");
        const auto rendered = studio::renderTransition(spec, windows);
        ASSERT_TRUE(rendered) << rendered.message();
        const auto renderedWhole =
            studio::renderTransition(spec, whole, studio::StretchScope::WholeDecks);
        ASSERT_TRUE(renderedWhole) << renderedWhole.message();
        const WavFile w = readWav(windows), x = readWav(whole);
        ASSERT_EQ(w.channels[0].size(), x.channels[0].size());
        if (!keylock) {
            EXPECT_TRUE(testaudio::nearlyEqual(w.channels, x.channels, 1e-4f));
            continue;
        }
        // A key-lock stretch may differ in the carrier phase of steady tones and wander by a
        // millisecond or two: compare levels of half-second blocks.
        const size_t block = kRate / 2;
        for (size_t s = 0; s + block <= w.channels[0].size(); s += block) {
            double ew = 0, ex = 0;
            for (size_t i = s; i < s + block; ++i) {
                ew += double(w.channels[0][i]) * w.channels[0][i];
                ex += double(x.channels[0][i]) * x.channels[0][i];
            }
            EXPECT_NEAR(10 * std::log10((ew + 1e-12) / (ex + 1e-12)), 0.0, 1.0)
                << double(s) / kRate;
        }
    }
}

TEST_F(StudioRender, EstimatesTempos) {
    TransitionRenderSpec spec = shortSpec(trackA, trackB);
    spec.a.bpm = 0; // not given
    spec.b.bpm = 0;
    spec.keylock = false;
    QBError error;
    const auto result = keepError(host.renderTransition(spec, dir.file("est.wav")), error);
    ASSERT_TRUE(result) << error.message;
    EXPECT_NEAR(result->bpm, 120.0, 1.0);
    EXPECT_NEAR(result->speedB, 120.0 / 125.0, 0.01);
}

TEST_F(StudioRender, Errors) {
    std::string emptyPathMessage;
    AudioGraph probe;
    ASSERT_FALSE(succeeded(probe.loadFromFile(""), &emptyPathMessage));
    const std::string silentA = dir.file("silentA.wav"), silentB = dir.file("silentB.wav");
    testaudio::writeWav(silentA, testaudio::silence(20 * kRate), kRate);
    testaudio::writeWav(silentB, testaudio::silence(20 * kRate), kRate);

    TransitionRenderSpec noBpm = shortSpec(silentA, silentB);
    noBpm.a.bpm = 0;
    TransitionRenderSpec badB = shortSpec(trackA, dir.file("missing.wav"));
    TransitionRenderSpec lateOut = shortSpec(trackA, trackB);
    lateOut.a.outPhraseStart = 36.5;
    TransitionRenderSpec lateIn = shortSpec(trackA, trackB);
    lateIn.b.inPhraseStart = 40;
    TransitionRenderSpec highKill = shortSpec(trackA, trackB);
    highKill.lowKill.freq = 11025;
    TransitionRenderSpec hours = shortSpec(trackA, trackB);
    hours.bpm = 20;
    hours.tailPhrases = 64;
    hours.swapAtPhrase = 20;
    struct Case {
        const char* name;
        TransitionRenderSpec spec;
        int code;
        std::string message; // the whole message, or its start when it ends in "…"
    };
    const Case cases[] = {
        {"no deck A", TransitionRenderSpec{}, 2, "Track A: " + emptyPathMessage},
        {"deck B missing", badB, 2, "Track B: …"},
        {"no tempo", noBpm, 8, "Could not find a tempo for both tracks; set the BPMs."},
        {"out phrase past A", lateOut, 8,
         "Invalid spec: \"a.outPhraseStart\" lies past the end of track A (36.0 s)."},
        {"in phrase past B", lateIn, 8, "Invalid spec: \"b.inPhraseStart\" lies past the end…"},
        {"kill above Nyquist", highKill, 8,
         "Invalid spec: \"lowKill.freq\" must be below half the sample rate (11025 Hz)."},
        {"hours long", hours, 8, "Invalid spec: the transition would last …"},
    };
    for (const auto& c : cases) {
        const std::string out = dir.file("never.wav");
        QBError error;
        EXPECT_FALSE(keepError(host.renderTransition(c.spec, out), error)) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(error.domain, "com.quillbarrow.host");
        const std::string ellipsis = "…";
        if (c.message.ends_with(ellipsis))
            EXPECT_EQ(
                error.message.rfind(c.message.substr(0, c.message.size() - ellipsis.size()), 0), 0u)
                << c.name << ": " << error.message;
        else
            EXPECT_EQ(error.message, c.message) << c.name;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    }
    QBError error;
    EXPECT_FALSE(keepError(host.renderTransition(hours, dir.file("h.wav")), error));
    EXPECT_NE(error.message.find("\"tailPhrases\""), std::string::npos) << error.message;
    EXPECT_FALSE(keepError(
        host.renderTransition(shortSpec(trackA, trackB), "https://example.com/x.wav"), error));
    EXPECT_EQ(error.code, 8);
    EXPECT_EQ(error.message, "The destination must be a file URL.");
}

// Values that would ask for an absurd render are refused before any track is loaded.
TEST_F(StudioRender, SaysWhenTheTransitionPlaysPastTheEndOfADeck) {
    // B enters 30 s into its 36 s track and is heard for about 24 s more: the render goes ahead
    // with silence at the end and says how much of B it needed; the short spec fits and says
    // nothing. The finer stretch engine gives the same timing.
    TransitionRenderSpec late = shortSpec(trackA, trackB);
    late.bpm = 122;
    late.b.inPhraseStart = 30.0;
    TransitionRenderSpec fits = late;
    fits.b.inPhraseStart = 4.0;
    for (bool finer : {false, true}) {
        QBError error;
        const auto warned =
            keepError(host.renderTransition(late, "file://" + dir.file("late.wav"), finer), error);
        ASSERT_TRUE(warned) << error.message;
        const double speedB = 122.0 / 125, heard = warned->end - warned->bEnter;
        char expected[200];
        std::snprintf(expected, sizeof expected,
                      "The transition needs %.1f s of track B, which has 36.0 s: its last %.1f s "
                      "are silent.",
                      30.0 + heard * speedB, 30.0 + heard * speedB - 36.0);
        EXPECT_EQ(warned->warning, expected);
        const auto fine =
            keepError(host.renderTransition(fits, "file://" + dir.file("fits.wav"), finer), error);
        ASSERT_TRUE(fine) << error.message;
        EXPECT_TRUE(fine->warning.empty());
        EXPECT_EQ(fine->end, warned->end);
    }
}

TEST_F(StudioRender, RefusesAbsurdSpecValues) {
    using Spec = TransitionRenderSpec;
    struct Case {
        void (*patch)(Spec&);
        std::string field;
    };
    const Case cases[] = {
        {[](Spec& s) { s.bpm = 1e-9; }, "bpm"},
        {[](Spec& s) { s.bpm = NAN; }, "bpm"},
        {[](Spec& s) { s.a.bpm = INFINITY; }, "a.bpm"},
        {[](Spec& s) { s.b.bpm = 5; }, "b.bpm"},
        {[](Spec& s) { s.leadPhrases = std::numeric_limits<int32_t>::max(); }, "leadPhrases"},
        {[](Spec& s) { s.tailPhrases = -3; }, "tailPhrases"},
        {[](Spec& s) { s.swapAtPhrase = 1e9; }, "swapAtPhrase"},
        {[](Spec& s) { s.inCurve.phrases = -1; }, "inCurve.phrases"},
        {[](Spec& s) { s.outCurve.phrases = 1e300; }, "outCurve.phrases"},
        {[](Spec& s) { s.a.outPhraseStart = -4; }, "a.outPhraseStart"},
        {[](Spec& s) { s.b.inPhraseStart = -0.5; }, "b.inPhraseStart"},
        {[](Spec& s) { s.aStartSeconds = NAN; }, "aStartSeconds"},
        {[](Spec& s) { s.bShiftSeconds = INFINITY; }, "bShiftSeconds"},
        {[](Spec& s) { s.afterSwap.aPercent = NAN; }, "afterSwap.aPercent"},
        {[](Spec& s) { s.lowKill.freq = 0; }, "lowKill.freq"},
        {[](Spec& s) { s.lowKill.gainDb = 1000; }, "lowKill.gainDb"},
    };
    for (const auto& c : cases) {
        Spec spec; // no tracks: refused before loading would fail
        c.patch(spec);
        QBError error;
        EXPECT_FALSE(keepError(host.renderTransition(spec, dir.file("x.wav")), error)) << c.field;
        EXPECT_EQ(error.code, 8) << c.field;
        EXPECT_EQ(error.message.rfind("Invalid spec: \"" + c.field + "\" ", 0), 0u)
            << error.message;
    }
}

TEST_F(StudioRender, ReplacesTheDestinationOnlyWhenComplete) {
    const std::string out = dir.file("keep.wav");
    { std::ofstream(out) << "earlier file"; }
    QBError error;
    EXPECT_FALSE(
        keepError(host.renderTransition(shortSpec(trackA, dir.file("missing.wav")), out), error));
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "earlier file");

    // A destination folder that does not exist: the writer's error with the system's reason, the
    // code of a failed write (1), no file.
    const std::string nowhere = dir.file("no/such/folder/out.wav");
    EXPECT_FALSE(keepError(host.renderTransition(shortSpec(trackA, trackB), nowhere), error));
    EXPECT_EQ(error.code, kQBExportFailed);
    EXPECT_EQ(error.message, "drwav_init_file_write failed: No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(nowhere));

    TransitionRenderSpec spec = shortSpec(trackA, trackB);
    spec.keylock = false;
    ASSERT_TRUE(keepError(host.renderTransition(spec, out), error)) << error.message;
    EXPECT_EQ(readWav(out).channels.size(), 2u);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 3u); // the two tracks and the render, no temporary left behind
}

// Damaged samples in a track play as silence instead of silencing the rest of its deck.
TEST_F(StudioRender, DamagedSamplesDoNotSilenceTheDeck) {
    auto channels = kicksAndTone(120, 330, kRate, 36);
    for (size_t c = 0; c < 2; ++c) {
        channels[c][size_t(0.5 * kRate)] = NAN;
        channels[c][size_t(0.5 * kRate) + 1] = INFINITY;
    }
    const std::string damaged = dir.file("damaged.wav"), out = dir.file("d.wav");
    testaudio::writeWav(damaged, channels, kRate);
    TransitionRenderSpec spec = shortSpec(damaged, trackB);
    spec.bpm = 120; // A plays untouched
    spec.keylock = false;
    QBError error;
    ASSERT_TRUE(keepError(host.renderTransition(spec, out), error)) << error.message;
    const WavFile wav = readWav(out);
    float loudest = 0.0f;
    for (size_t i = 2 * kRate; i < 6 * kRate; ++i)
        loudest = std::max(loudest, std::fabs(wav.channels[0][i]));
    EXPECT_GT(loudest, 0.3f);
}
