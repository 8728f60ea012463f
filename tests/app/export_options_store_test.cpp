// The stored export settings: what a load returns and writes for each target and each stored
// text, what a save writes, the round trip of every case, the folder, and the range value.
#include "export/export_options.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QSettings>

using namespace morrowdale;
using O = ExportOptions;
using T = AgentGoal::Target;

namespace {

// Every key these tests clear and read back; a key left out here would survive from one case to
// the next and go unseen in the comparisons.
const char* const kKeys[] = {"format",     "channels",        "wavEncoding", "mp3BitRateMode",
                             "mp3Quality", "lastResetTarget", "folder"};

QString key(const char* name) {
    return u"quillbarrow.export."_qs + QString::fromLatin1(name);
}

// Removes the export keys alone and leaves any other settings as they are.
void clearStore() {
    QSettings settings;
    for (const char* name : kKeys) settings.remove(key(name));
}

// Reads the store as texts and leaves out absent keys, so comparing the whole map also catches a
// key that was written or removed unexpectedly.
QMap<QString, QString> stored() {
    QSettings settings;
    QMap<QString, QString> out;
    for (const char* name : kKeys)
        if (settings.contains(key(name)))
            out[QString::fromLatin1(name)] = settings.value(key(name)).toString();
    return out;
}

// Leaves the range unset, which is what a load is expected to return.
O options(O::Format f, O::Channels c, int64_t rate, O::WAVEncoding w, O::MP3BitRateMode m,
          O::MP3Quality q) {
    O o;
    o.format = f;
    o.channels = c;
    o.sampleRate = rate;
    o.wavEncoding = w;
    o.mp3BitRateMode = m;
    o.mp3Quality = q;
    return o;
}

} // namespace

// The stored lastResetTarget decides the path: when it names the target being loaded the stored
// texts are read back, otherwise the target's standard is applied and written.
TEST(ExportOptionsStore, LoadResetsOnATargetChangeAndReadsBackOtherwise) {
    struct Case {
        const char* what;
        QMap<QString, QString> before; // stored texts, by key name
        T target;
        O expected;
        QMap<QString, QString> after; // the whole store afterwards
    };
    using F = O::Format;
    using C = O::Channels;
    using W = O::WAVEncoding;
    using M = O::MP3BitRateMode;
    using Q = O::MP3Quality;
    // Apart from the target name, these choices differ from the standards expected below, so a
    // value read back cannot be mistaken for a reset one.
    const QMap<QString, QString> streamingMp3{{u"format"_qs, u"MP3"_qs},
                                              {u"channels"_qs, u"Mono"_qs},
                                              {u"wavEncoding"_qs, u"32-bit float"_qs},
                                              {u"mp3BitRateMode"_qs, u"Variable"_qs},
                                              {u"mp3Quality"_qs, u"Extreme, 220-260 kbps"_qs},
                                              {u"lastResetTarget"_qs, u"streaming"_qs}};
    // Takes the map by value, so changing one key leaves the shared starting store untouched for
    // the other rows.
    auto with = [](QMap<QString, QString> m, const QString& k, const QString& v) {
        m[k] = v;
        return m;
    };
    // In the last row the target matches, so no reset happens: the unknown texts stay in the store
    // while the load returns fallbacks, such as 320 kbps for "999 kbps".
    const std::vector<Case> cases = {
        {"empty store, club: the club standard, all six keys written",
         {},
         T::club,
         options(F::wav, C::stereo, 44100, W::pcm24, M::cbr, Q::kbps320),
         {{u"format"_qs, u"WAV"_qs},
          {u"channels"_qs, u"Stereo"_qs},
          {u"wavEncoding"_qs, u"Signed 24-bit PCM"_qs},
          {u"mp3BitRateMode"_qs, u"Constant"_qs},
          {u"mp3Quality"_qs, u"320 kbps"_qs},
          {u"lastResetTarget"_qs, u"club"_qs}}},
        {"same target: every stored choice comes back, nothing written", streamingMp3, T::streaming,
         options(F::mp3, C::mono, 44100, W::float32, M::vbr, Q::extreme), streamingMp3},
        {"another target: the format stays, the rest is broadcast's standard",
         streamingMp3,
         T::broadcast,
         options(F::mp3, C::stereo, 44100, W::pcm24, M::cbr, Q::kbps192),
         {{u"format"_qs, u"MP3"_qs},
          {u"channels"_qs, u"Stereo"_qs},
          {u"wavEncoding"_qs, u"Signed 24-bit PCM"_qs},
          {u"mp3BitRateMode"_qs, u"Constant"_qs},
          {u"mp3Quality"_qs, u"192 kbps"_qs},
          {u"lastResetTarget"_qs, u"broadcast"_qs}}},
        {"\"Club\" is no target: reset and \"club\" stored",
         with(streamingMp3, u"lastResetTarget"_qs, u"Club"_qs),
         T::club,
         options(F::mp3, C::stereo, 44100, W::pcm24, M::cbr, Q::kbps320),
         {{u"format"_qs, u"MP3"_qs},
          {u"channels"_qs, u"Stereo"_qs},
          {u"wavEncoding"_qs, u"Signed 24-bit PCM"_qs},
          {u"mp3BitRateMode"_qs, u"Constant"_qs},
          {u"mp3Quality"_qs, u"320 kbps"_qs},
          {u"lastResetTarget"_qs, u"club"_qs}}},
        {"texts that match no case fall back, case-sensitively",
         {{u"format"_qs, u"mp3"_qs},
          {u"channels"_qs, u"mono"_qs},
          {u"wavEncoding"_qs, u"24-bit"_qs},
          {u"mp3BitRateMode"_qs, u"constant"_qs},
          {u"mp3Quality"_qs, u"999 kbps"_qs},
          {u"lastResetTarget"_qs, u"club"_qs}},
         T::club,
         options(F::wav, C::stereo, 44100, W::pcm24, M::cbr, Q::kbps320),
         {{u"format"_qs, u"mp3"_qs},
          {u"channels"_qs, u"mono"_qs},
          {u"wavEncoding"_qs, u"24-bit"_qs},
          {u"mp3BitRateMode"_qs, u"constant"_qs},
          {u"mp3Quality"_qs, u"999 kbps"_qs},
          {u"lastResetTarget"_qs, u"club"_qs}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearStore();
        QSettings settings;
        for (auto it = c.before.begin(); it != c.before.end(); ++it)
            settings.setValue(u"quillbarrow.export."_qs + it.key(), it.value());
        settings.sync();
        // After a reset this first load has stored its target, so the second load below takes the
        // read-back path and shows that what was written equals what was returned.
        const O loaded = O::load(c.target, 44100);
        EXPECT_EQ(loaded, c.expected);
        EXPECT_FALSE(loaded.range.has_value());
        EXPECT_EQ(stored(), c.after);
        // A second load under the same target returns the same without writing.
        EXPECT_EQ(O::load(c.target, 44100), c.expected);
        EXPECT_EQ(stored(), c.after);
    }
}

// Saves and reloads each combination of format, WAV encoding, bit rate mode and quality, to show
// that each stored text leads back to its own case.
TEST(ExportOptionsStore, EveryCaseSurvivesSaveAndLoad) {
    struct Case {
        O::Format format;
        O::WAVEncoding wav;
        O::MP3BitRateMode mode;
        O::MP3Quality quality;
        O::Channels channels;
    };
    std::vector<Case> cases;
    // Channels get no loop of their own: mono goes with 128 kbps and stereo with the other
    // qualities, so both are covered without doubling the 72 combinations.
    for (O::Format f : kAllFormats)
        for (O::WAVEncoding w : kAllWAVEncodings)
            for (O::MP3BitRateMode m : kAllMP3BitRateModes)
                for (O::MP3Quality q : kAllMP3Qualities)
                    cases.push_back(
                        {f, w, m, q,
                         q == O::MP3Quality::kbps128 ? O::Channels::mono : O::Channels::stereo});
    // Fails when one of the lists gains or loses a case, so the change cannot pass unnoticed.
    ASSERT_EQ(cases.size(), 2u * 3u * 2u * 6u);
    for (const Case& c : cases) {
        clearStore();
        O o = options(c.format, c.channels, 96000, c.wav, c.mode, c.quality);
        o.range = O::Selection{10, 5}; // never stored
        // Saving also records the target, so the load under custom reads the choices back; a
        // different target there would reset them.
        O::save(o, T::custom);
        const O loaded = O::load(T::custom, 22050);
        // The options were saved with 96000 and loaded with 22050, so a rate taken from the store
        // would fail the comparison.
        o.sampleRate = 22050; // the caller's rate, never the stored one
        o.range.reset();
        EXPECT_EQ(loaded, o) << formatText(c.format).toStdString() << " "
                             << wavEncodingText(c.wav).toStdString() << " "
                             << mp3QualityText(c.quality).toStdString();
        EXPECT_EQ(QSettings().value(key("lastResetTarget")).toString(), u"custom"_qs);
    }
}

TEST(ExportOptionsStore, EachTargetResetsToItsOwnStandard) {
    struct Case {
        T target;
        O::MP3BitRateMode mode;
        O::MP3Quality quality;
    };
    // Custom shares the standard of streaming, variable bit rate at standard quality; the other
    // two use a constant rate.
    const Case cases[] = {{T::broadcast, O::MP3BitRateMode::cbr, O::MP3Quality::kbps192},
                          {T::club, O::MP3BitRateMode::cbr, O::MP3Quality::kbps320},
                          {T::streaming, O::MP3BitRateMode::vbr, O::MP3Quality::standard},
                          {T::custom, O::MP3BitRateMode::vbr, O::MP3Quality::standard}};
    // Walk the targets in turn from a store full of non-standard choices: each switch resets.
    clearStore();
    // Mono, 16-bit and 256 kbps are in no target's standard, so any of them left after a switch
    // fails a check below.
    O odd = options(O::Format::mp3, O::Channels::mono, 48000, O::WAVEncoding::pcm16,
                    O::MP3BitRateMode::vbr, O::MP3Quality::kbps256);
    for (const Case& c : cases) {
        SCOPED_TRACE(targetText(c.target).toStdString());
        // The load before this one replaced the odd choices, so they are saved again each time,
        // under a target other than the one about to be loaded. Broadcast is preceded by custom
        // and the rest by broadcast.
        O::save(odd, c.target == T::broadcast ? T::custom : T::broadcast);
        const O loaded = O::load(c.target, 48000);
        // The format is the one choice a reset keeps: MP3 stays because it was stored.
        EXPECT_EQ(loaded.format, O::Format::mp3);
        EXPECT_EQ(loaded.channels, O::Channels::stereo);
        EXPECT_EQ(loaded.wavEncoding, O::WAVEncoding::pcm24);
        EXPECT_EQ(loaded.mp3BitRateMode, c.mode);
        EXPECT_EQ(loaded.mp3Quality, c.quality);
        // The stored format is passed in because forGoalTarget takes it from the caller; with it,
        // a reset load must equal the target's standard exactly.
        EXPECT_EQ(loaded, O::forGoalTarget(c.target, O::Format::mp3, 48000));
    }
}

TEST(ExportOptionsStore, FolderAndRange) {
    clearStore();
    EXPECT_FALSE(O::savedFolder().has_value());
    O::saveFolder(u"/music/exports"_qs);
    EXPECT_EQ(O::savedFolder(), u"/music/exports"_qs);
    EXPECT_EQ(defaultExportFolder(), u"/music/exports"_qs); // used without checking it exists
    O::saveFolder(std::nullopt);
    // Saving no folder removes the key instead of storing an empty text, and the default folder
    // then falls back to a non-empty path.
    EXPECT_FALSE(QSettings().contains(key("folder")));
    EXPECT_FALSE(defaultExportFolder().isEmpty());

    // A current selection keeps its frames in either order and hands them over ordered.
    const O::Selection backwards{150, 65};
    EXPECT_EQ(backwards.lower(), 65);
    EXPECT_EQ(backwards.upper(), 150);
    // Equality compares the two ends as given, so the same stretch selected in the other direction
    // is a different value even though lower and upper agree.
    EXPECT_NE(backwards, (O::Selection{65, 150}));
    O whole;
    O part;
    part.range = backwards;
    // The range takes part in equality, which is why the round trip test resets it before
    // comparing with a loaded value.
    EXPECT_NE(whole, part);
    part.range.reset();
    EXPECT_EQ(whole, part);
}
