// The export options of the agent's closing step, the writer codes they turn into and the
// message shown when an export completes.
#include "export/export_options.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <cmath>

using namespace morrowdale;
using O = ExportOptions;

// The tool parameters arrive as a loose map of doubles, so each row pins how one value is
// resolved: taken as it is, moved to a supported setting, or dropped in favour of a default.
// Without a usable mp3_kbps, the goal target decides both the bit rate mode and the quality;
// without a usable format, the stored setting decides.
TEST(ExportOptions, FromToolParameters) {
    // The stored format has to differ from the built-in default, which is WAV, or the rows that
    // fall back could not show that the setting was read.
    QSettings().setValue(u"quillbarrow.export.format"_qs, u"MP3"_qs);
    struct Case {
        const char* what;
        QMap<QString, double> p;
        AgentGoal::Target target;
        O::Format format;
        O::Channels channels;
        O::WAVEncoding wav;
        O::MP3BitRateMode mode;
        O::MP3Quality quality;
    };
    using T = AgentGoal::Target;
    // A bit rate goes to the nearest supported one, and a tie goes down: 160 is 32 away from both
    // 128 and 192 and becomes 128. A wav_bits of 20 is just as far from 16 as from 24 but becomes
    // 24. A rate that counts as 0 selects variable rate even for club, whose own default is
    // constant 320 kbps.
    const std::vector<Case> cases = {
        {"defaults, broadcast",
         {},
         T::broadcast,
         O::Format::mp3,
         O::Channels::stereo,
         O::WAVEncoding::pcm24,
         O::MP3BitRateMode::cbr,
         O::MP3Quality::kbps192},
        {"defaults, streaming",
         {},
         T::streaming,
         O::Format::mp3,
         O::Channels::stereo,
         O::WAVEncoding::pcm24,
         O::MP3BitRateMode::vbr,
         O::MP3Quality::standard},
        {"format 0 is WAV",
         {{u"format"_qs, 0}},
         T::club,
         O::Format::wav,
         O::Channels::stereo,
         O::WAVEncoding::pcm24,
         O::MP3BitRateMode::cbr,
         O::MP3Quality::kbps320},
        {"format 0.5 falls back",
         {{u"format"_qs, 0.5}},
         T::club,
         O::Format::mp3,
         O::Channels::stereo,
         O::WAVEncoding::pcm24,
         O::MP3BitRateMode::cbr,
         O::MP3Quality::kbps320},
        {"channels 0.5 mono, bits 8",
         {{u"channels"_qs, 0.5}, {u"wav_bits"_qs, 8}},
         T::custom,
         O::Format::mp3,
         O::Channels::mono,
         O::WAVEncoding::pcm16,
         O::MP3BitRateMode::vbr,
         O::MP3Quality::standard},
        {"channels 1.5 stereo, bits 20",
         {{u"channels"_qs, 1.5}, {u"wav_bits"_qs, 20}},
         T::custom,
         O::Format::mp3,
         O::Channels::stereo,
         O::WAVEncoding::pcm24,
         O::MP3BitRateMode::vbr,
         O::MP3Quality::standard},
        {"bits 32, kbps 1",
         {{u"wav_bits"_qs, 32}, {u"mp3_kbps"_qs, 1}},
         T::custom,
         O::Format::mp3,
         O::Channels::stereo,
         O::WAVEncoding::float32,
         O::MP3BitRateMode::cbr,
         O::MP3Quality::kbps128},
        {"kbps 1000",
         {{u"mp3_kbps"_qs, 1000}},
         T::custom,
         O::Format::mp3,
         O::Channels::stereo,
         O::WAVEncoding::pcm24,
         O::MP3BitRateMode::cbr,
         O::MP3Quality::kbps320},
        {"kbps -0.4 counts as 0",
         {{u"mp3_kbps"_qs, -0.4}},
         T::club,
         O::Format::mp3,
         O::Channels::stereo,
         O::WAVEncoding::pcm24,
         O::MP3BitRateMode::vbr,
         O::MP3Quality::standard},
        {"tie 160 keeps 128",
         {{u"mp3_kbps"_qs, 160}},
         T::club,
         O::Format::mp3,
         O::Channels::stereo,
         O::WAVEncoding::pcm24,
         O::MP3BitRateMode::cbr,
         O::MP3Quality::kbps128},
        {"tie 288 keeps 256",
         {{u"mp3_kbps"_qs, 288}},
         T::club,
         O::Format::mp3,
         O::Channels::stereo,
         O::WAVEncoding::pcm24,
         O::MP3BitRateMode::cbr,
         O::MP3Quality::kbps256},
        {"NaN counts as absent",
         {{u"mp3_kbps"_qs, std::nan("")}, {u"channels"_qs, INFINITY}},
         T::club,
         O::Format::mp3,
         O::Channels::stereo,
         O::WAVEncoding::pcm24,
         O::MP3BitRateMode::cbr,
         O::MP3Quality::kbps320},
    };
    for (const auto& c : cases) {
        const O o = O::fromToolParameters(c.p, c.target, 44100);
        EXPECT_EQ(o.format, c.format) << c.what;
        EXPECT_EQ(o.channels, c.channels) << c.what;
        EXPECT_EQ(o.wavEncoding, c.wav) << c.what;
        EXPECT_EQ(o.mp3BitRateMode, c.mode) << c.what;
        EXPECT_EQ(o.mp3Quality, c.quality) << c.what;
        EXPECT_EQ(o.sampleRate, 44100) << c.what;
        // These parameters carry no range, and unset options mean the entire file.
        EXPECT_FALSE(o.range) << c.what;
    }
    // Settings outlive the test body, so the key is removed again. With nothing stored and no
    // format parameter, the choice ends at WAV.
    QSettings().remove(u"quillbarrow.export.format"_qs);
    EXPECT_EQ(O::fromToolParameters({}, AgentGoal::Target::club, 48000).format, O::Format::wav);
}

// The quality answers both code questions whatever the bit rate mode is: the loop never sets the
// mode, yet reads the constant and the variable rate code from the same options.
TEST(ExportOptions, WriterCodes) {
    struct Case {
        O::MP3Quality quality;
        int32_t kbps;
        int32_t vbr;
    };
    // The two variable rate presets still need a constant rate, 192, and the four fixed rates
    // still need a variable rate code, 4. Only standard and extreme have variable rate codes of
    // their own, 2 and 0.
    const std::vector<Case> cases = {
        {O::MP3Quality::standard, 192, 2}, {O::MP3Quality::extreme, 192, 0},
        {O::MP3Quality::kbps128, 128, 4},  {O::MP3Quality::kbps192, 192, 4},
        {O::MP3Quality::kbps256, 256, 4},  {O::MP3Quality::kbps320, 320, 4},
    };
    for (const auto& c : cases) {
        O o;
        o.mp3Quality = c.quality;
        EXPECT_EQ(o.cbrKbps(), c.kbps);
        EXPECT_EQ(o.vbrQuality(), c.vbr);
    }
    // The same object is changed and read twice, so the codes must follow the current fields. The
    // channel code equals the number of channels, while the other two count from 0.
    O o;
    o.wavEncoding = O::WAVEncoding::pcm16;
    o.channels = O::Channels::mono;
    o.mp3BitRateMode = O::MP3BitRateMode::cbr;
    EXPECT_EQ(o.wavBitDepthCode(), 0);
    EXPECT_EQ(o.channelModeCode(), 1);
    EXPECT_EQ(o.bitRateModeCode(), 0);
    o.wavEncoding = O::WAVEncoding::float32;
    o.channels = O::Channels::stereo;
    o.mp3BitRateMode = O::MP3BitRateMode::vbr;
    EXPECT_EQ(o.wavBitDepthCode(), 2);
    EXPECT_EQ(o.channelModeCode(), 2);
    EXPECT_EQ(o.bitRateModeCode(), 1);
}

TEST(ExportOptions, CompletionSummary) {
    O mp3 = O::forGoalTarget(AgentGoal::Target::club, O::Format::mp3, 44100);
    // Club brings constant rate, and standard is a variable rate preset. The mix must be described
    // by the constant rate it maps to, 192 kbps, and not as variable rate.
    mp3.mp3Quality = O::MP3Quality::standard;
    O vbr = O::forGoalTarget(AgentGoal::Target::streaming, O::Format::mp3, 44100);
    O wav = O::forGoalTarget(AgentGoal::Target::club, O::Format::wav, 44100);
    struct Case {
        O options;
        int64_t bytes;
        const char* text;
    };
    // Sizes are divided by 1,000,000 and rounded to one decimal: 7340032 bytes give 7.3, where
    // division by 1048576 would give 7.0. The last row is 3600 s × 44100 frames × 2 channels × 3
    // bytes plus a 44-byte header, 952560044 in all.
    const std::vector<Case> cases = {
        {mp3, 7340032, "Export complete: mix.mp3 (MP3 192 kbps, 7.3 MB) saved to Music"},
        {mp3, 0, "Export complete: mix.mp3 (MP3 192 kbps, 0.0 MB) saved to Music"},
        {vbr, 52428800, "Export complete: mix.mp3 (MP3 variable rate, 52.4 MB) saved to Music"},
        {wav, 1048576, "Export complete: mix.mp3 (WAV Signed 24-bit PCM, 1.0 MB) saved to Music"},
        // Megabytes as a file manager counts them: an hour of 24-bit WAV.
        {wav, 952560044,
         "Export complete: mix.mp3 (WAV Signed 24-bit PCM, 952.6 MB) saved to Music"},
    };
    // The file name is repeated as given, and the text in brackets comes from the options alone,
    // which is why mix.mp3 can appear beside a WAV description.
    for (const auto& c : cases)
        EXPECT_EQ(O::completionSummary(u"mix.mp3"_qs, u"Music"_qs, c.options, c.bytes),
                  QString::fromUtf8(c.text));
}
