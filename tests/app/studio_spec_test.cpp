// `TransitionSpec`'s two forms (the strict JSON and the lenient dictionary with its
// sentinels), the curve names, and the readers of the engine's analysis and render dictionaries
// with the kick search.
#include "studio/studio_results.h"
#include "studio/transition_spec_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace morrowdale;
using json = nlohmann::json;

namespace {

// Gives the round-trip tests values that differ from the known defaults, so a field lost in
// writing or reading shows up as a mismatch instead of being hidden by its default. A field added
// to `TransitionSpec` needs a non-default value here as well, or those tests can't notice its
// loss.
TransitionSpec everyFieldSet() {
    TransitionSpec s;
    s.bpm = 126.5;
    s.keylock = false;
    s.autoAlign = true;
    // Must not be 0: the dictionary form uses 0 for "no shift", so a zero would read back as
    // absent.
    s.bShiftSeconds = -0.25;
    s.a = {"/music/a b.wav", 210.0, 124.0};
    s.b = {"/music/b.flac", 15.4, 128.0};
    s.leadPhrases = 3;
    // Must not be negative, because the dictionary reader takes a negative start as absent.
    s.aStartSeconds = 12.5;
    s.inCurve = {"log", 1.5, 80.0};
    s.swapAtPhrase = 0.25;
    s.afterSwapBPercent = 95.0;
    s.afterSwapAPercent = 60.0;
    // The end level stays at 0, its default, since the dictionary form has no place for a fade-out
    // level and reads it back as 0.
    s.outCurve = {"hand", 4.0, 0.0};
    s.tailPhrases = 1;
    s.lowKill = {"shelf", 150.0, -12.0};
    return s;
}

} // namespace

TEST(TransitionSpecDictionary, EmptyDictionaryGivesTheDefaults) {
    const TransitionSpec s = TransitionSpec::fromDictionary(json::object());
    TransitionSpec expected;
    expected.autoAlign.reset(); // a read `TransitionSpec` has autoAlign only when the key is there
    EXPECT_EQ(s, expected);
    // The literals pin the default values themselves. `expected` is default-constructed too, so
    // the comparison with it would still hold if a default changed.
    EXPECT_EQ(s.inCurve, (TransitionSpec::Curve{"s", 2, 90}));
    EXPECT_EQ(s.outCurve, (TransitionSpec::Curve{"exp", 2, 0}));
    EXPECT_EQ(s.lowKill, (TransitionSpec::LowKill{"hpf", 200, -26}));
    // Neither track has a file in a default spec, and both need one for this to be true.
    EXPECT_FALSE(s.hasBothTracks());
    // Not an object at all reads the same way.
    EXPECT_EQ(TransitionSpec::fromDictionary(json("text")), expected);
}

TEST(TransitionSpecDictionary, DefaultsWriteTheirSentinels) {
    const json d = TransitionSpec().hostDictionary();
    // One key for each setting, with the two after-swap levels sharing the nested "afterSwap"
    // object. A setting added to the dictionary form changes this count.
    EXPECT_EQ(d.size(), 14u);
    EXPECT_EQ(d["autoAlign"], false);
    EXPECT_EQ(d["bShiftSeconds"], 0.0);
    // The sentinel is negative because 0 is a real start time: the reading table below keeps 0 and
    // drops -1.
    EXPECT_EQ(d["aStartSeconds"], -1.0);
    // Comparing the whole object also proves that no "toPercent" is written for the fade-out.
    EXPECT_EQ(d["outCurve"], (json{{"shape", "exp"}, {"phrases", 2.0}}));
    // The phrase key differs by deck, "outPhraseStart" for A and "inPhraseStart" for B, so the two
    // track objects are not interchangeable.
    EXPECT_EQ(d["a"], (json{{"file", ""}, {"outPhraseStart", 0.0}, {"bpm", 0.0}}));
    EXPECT_EQ(d["b"], (json{{"file", ""}, {"inPhraseStart", 0.0}, {"bpm", 0.0}}));
    EXPECT_EQ(d["afterSwap"], (json{{"bPercent", 100.0}, {"aPercent", 90.0}}));
}

// The engine gets the values the dictionary form would carry: absent optionals as their
// sentinels, the fade-out ending in silence, every other value as set.
TEST(TransitionSpecDictionary, HostRecordCarriesTheDictionaryValues) {
    const QBTransitionSpec defaults = TransitionSpec().hostSpec();
    EXPECT_FALSE(defaults.autoAlign);
    TransitionSpec unset;
    unset.autoAlign.reset();
    EXPECT_TRUE(unset.hostSpec().autoAlign); // absent counts as on
    EXPECT_EQ(defaults.bShiftSeconds, 0.0);
    EXPECT_EQ(defaults.aStartSeconds, -1.0);
    EXPECT_EQ(defaults.outCurve.shape, "exp");
    EXPECT_EQ(defaults.outCurve.toPercent, 0.0);

    // These values are given to both forms, which are then compared with each other field by
    // field. A new field needs its own line in that comparison, because no whole-object equality
    // covers it.
    TransitionSpec set;
    set.bpm = 126;
    set.keylock = false;
    set.autoAlign = false;
    set.bShiftSeconds = 0.25;
    set.a = {"/a.wav", 240.0, 124};
    set.b = {"/b.wav", 30.0, 128};
    set.leadPhrases = 3;
    set.aStartSeconds = 10.0;
    set.inCurve = {"lin", 1.5, 80};
    set.swapAtPhrase = 1.0;
    set.afterSwapBPercent = 95;
    set.afterSwapAPercent = 70;
    // The 40 is deliberately not 0: the host record must still end the fade-out at 0, as checked
    // below.
    set.outCurve = {"s", 3, 40};
    set.tailPhrases = 4;
    set.lowKill = {"shelf", 150, -20};
    const QBTransitionSpec h = set.hostSpec();
    // The json is const, and `operator[]` on a const object requires the key to exist. A lookup of
    // a key the dictionary doesn't write would be undefined behaviour, not a failed expectation.
    const json d = set.hostDictionary();
    EXPECT_EQ(h.bpm, d["bpm"]);
    EXPECT_EQ(h.keylock, d["keylock"]);
    EXPECT_EQ(h.autoAlign, d["autoAlign"]);
    EXPECT_EQ(h.bShiftSeconds, d["bShiftSeconds"]);
    EXPECT_EQ(h.a.file, d["a"]["file"]);
    EXPECT_EQ(h.a.outPhraseStart, d["a"]["outPhraseStart"]);
    EXPECT_EQ(h.a.bpm, d["a"]["bpm"]);
    EXPECT_EQ(h.b.file, d["b"]["file"]);
    EXPECT_EQ(h.b.inPhraseStart, d["b"]["inPhraseStart"]);
    EXPECT_EQ(h.b.bpm, d["b"]["bpm"]);
    EXPECT_EQ(h.leadPhrases, d["leadPhrases"]);
    EXPECT_EQ(h.aStartSeconds, d["aStartSeconds"]);
    EXPECT_EQ(h.inCurve.shape, d["inCurve"]["shape"]);
    EXPECT_EQ(h.inCurve.phrases, d["inCurve"]["phrases"]);
    EXPECT_EQ(h.inCurve.toPercent, d["inCurve"]["toPercent"]);
    EXPECT_EQ(h.swapAtPhrase, d["swapAtPhrase"]);
    EXPECT_EQ(h.afterSwap.bPercent, d["afterSwap"]["bPercent"]);
    EXPECT_EQ(h.afterSwap.aPercent, d["afterSwap"]["aPercent"]);
    EXPECT_EQ(h.outCurve.shape, d["outCurve"]["shape"]);
    EXPECT_EQ(h.outCurve.phrases, d["outCurve"]["phrases"]);
    // Compared with a literal because the dictionary has no "toPercent" under "outCurve" to look
    // up.
    EXPECT_EQ(h.outCurve.toPercent, 0.0);
    EXPECT_EQ(h.tailPhrases, d["tailPhrases"]);
    EXPECT_EQ(h.lowKill.type, d["lowKill"]["type"]);
    EXPECT_EQ(h.lowKill.freq, d["lowKill"]["freq"]);
    EXPECT_EQ(h.lowKill.gainDb, d["lowKill"]["gainDb"]);
}

// Writing and reading back gives the same `TransitionSpec` except in the four points the
// dictionary form cannot carry.
TEST(TransitionSpecDictionary, RoundTripTable) {
    // `change` edits the spec before it is written, and `expect` then edits a copy of it into what
    // reading should return. An empty `expect` therefore says that the changed spec survives the
    // trip as it is.
    struct Case {
        const char* name;
        void (*change)(TransitionSpec&);
        void (*expect)(TransitionSpec&);
    };
    const Case cases[] = {
        {"every field set", [](TransitionSpec&) {}, [](TransitionSpec&) {}},
        {"absent autoAlign comes back true", [](TransitionSpec& s) { s.autoAlign.reset(); },
         [](TransitionSpec& s) { s.autoAlign = true; }},
        {"bShiftSeconds 0 comes back absent", [](TransitionSpec& s) { s.bShiftSeconds = 0.0; },
         [](TransitionSpec& s) { s.bShiftSeconds.reset(); }},
        {"absent bShiftSeconds stays absent", [](TransitionSpec& s) { s.bShiftSeconds.reset(); },
         [](TransitionSpec&) {}},
        {"negative aStartSeconds comes back absent",
         [](TransitionSpec& s) { s.aStartSeconds = -3.0; },
         [](TransitionSpec& s) { s.aStartSeconds.reset(); }},
        {"aStartSeconds 0 stays", [](TransitionSpec& s) { s.aStartSeconds = 0.0; },
         [](TransitionSpec&) {}},
        {"fade-out level comes back 0", [](TransitionSpec& s) { s.outCurve.toPercent = 50; },
         [](TransitionSpec& s) { s.outCurve.toPercent = 0; }},
        {"no bounds applied",
         [](TransitionSpec& s) {
             // A negative tempo, a negative phrase count and a level above 100 must come back as
             // written: neither writing nor reading clamps them.
             s.bpm = -5;
             s.leadPhrases = -2;
             s.afterSwapBPercent = 250;
         },
         [](TransitionSpec&) {}},
    };
    for (const Case& c : cases) {
        TransitionSpec written = everyFieldSet();
        c.change(written);
        // Copied after `change`, so the comparison covers the altered field and also each field
        // the case left alone.
        TransitionSpec expected = written;
        c.expect(expected);
        EXPECT_EQ(TransitionSpec::fromDictionary(written.hostDictionary()), expected) << c.name;
    }
}

TEST(TransitionSpecDictionary, LenientReadingTable) {
    // `check` looks at just the fields its dictionary is about; the keys left out fall back to
    // their defaults.
    struct Case {
        json dictionary;
        void (*check)(const TransitionSpec&);
    };
    // Numbers and booleans convert into each other (true as a tempo is 1, 0 as a switch is off),
    // while strings, null and arrays leave the default: "false" keeps keylock on. Phrase counts
    // lose their fraction towards zero, so 3.7 gives 3 and -0.5 gives 0. A file name of two blanks
    // still counts as a track.
    const Case cases[] = {
        {{{"bShiftSeconds", 0}}, [](const TransitionSpec& s) { EXPECT_FALSE(s.bShiftSeconds); }},
        {{{"bShiftSeconds", -0.25}},
         [](const TransitionSpec& s) { EXPECT_EQ(s.bShiftSeconds, -0.25); }},
        {{{"aStartSeconds", -1}}, [](const TransitionSpec& s) { EXPECT_FALSE(s.aStartSeconds); }},
        {{{"aStartSeconds", 0}}, [](const TransitionSpec& s) { EXPECT_EQ(s.aStartSeconds, 0.0); }},
        {{{"keylock", "false"}}, [](const TransitionSpec& s) { EXPECT_TRUE(s.keylock); }},
        {{{"keylock", 0}}, [](const TransitionSpec& s) { EXPECT_FALSE(s.keylock); }},
        {{{"autoAlign", 2}}, [](const TransitionSpec& s) { EXPECT_EQ(s.autoAlign, true); }},
        {{{"bpm", true}}, [](const TransitionSpec& s) { EXPECT_EQ(s.bpm, 1.0); }},
        {{{"bpm", nullptr}}, [](const TransitionSpec& s) { EXPECT_EQ(s.bpm, 0.0); }},
        {{{"bpm", json::array({120})}}, [](const TransitionSpec& s) { EXPECT_EQ(s.bpm, 0.0); }},
        {{{"a", "song.wav"}},
         [](const TransitionSpec& s) {
             // A track that is not an object reads as an empty track; the string is not taken as
             // its file name.
             EXPECT_EQ(s.a, (TransitionSpec::Track{"", 0, 0}));
         }},
        {{{"a", {{"file", 7}, {"outPhraseStart", "3"}}}},
         [](const TransitionSpec& s) {
             // Each member is judged by its own type: the number is no file name and the string
             // "3" is no number, so both fall back.
             EXPECT_EQ(s.a, (TransitionSpec::Track{"", 0, 0}));
         }},
        {{{"b", {{"file", "  "}}}, {"a", {{"file", "x"}}}},
         [](const TransitionSpec& s) { EXPECT_TRUE(s.hasBothTracks()); }},
        {{{"leadPhrases", 3.7}}, [](const TransitionSpec& s) { EXPECT_EQ(s.leadPhrases, 3); }},
        {{{"leadPhrases", -0.5}}, [](const TransitionSpec& s) { EXPECT_EQ(s.leadPhrases, 0); }},
        {{{"tailPhrases", 1}}, [](const TransitionSpec& s) { EXPECT_EQ(s.tailPhrases, 1); }},
        {{{"outCurve", {{"shape", "log"}, {"phrases", 4}, {"toPercent", 50}}}},
         [](const TransitionSpec& s) {
             // The given 50 is dropped even though shape and phrases beside it are read.
             EXPECT_EQ(s.outCurve, (TransitionSpec::Curve{"log", 4, 0}));
         }},
        {{{"afterSwap", {{"bPercent", 85}}}},
         [](const TransitionSpec& s) {
             // A partly filled nested object keeps what it has, and the missing level takes its
             // own default of 90.
             EXPECT_EQ(s.afterSwapBPercent, 85);
             EXPECT_EQ(s.afterSwapAPercent, 90);
         }},
    };
    for (const Case& c : cases) {
        // A failure inside `check` is reported at the lambda's line; the trace adds the dictionary
        // that caused it.
        SCOPED_TRACE(c.dictionary.dump());
        c.check(TransitionSpec::fromDictionary(c.dictionary));
    }
}

// Phrase counts that are not finite or leave the integer range are unusable: the default stands
// instead of an undefined conversion.
TEST(TransitionSpecDictionary, UnusablePhraseCountsAreRefused) {
    // Besides the non-finite values there are two finite ones outside a 32-bit int: 1e300, and
    // -3e9, which lies below the minimum of -2147483648.
    const double unusable[] = {std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(), 1e300, -3e9};
    for (double v : unusable) {
        const TransitionSpec s =
            TransitionSpec::fromDictionary({{"leadPhrases", v}, {"tailPhrases", v}});
        // 2 is the default for both counts, so the unusable value is discarded and not clamped to
        // the nearest integer limit.
        EXPECT_EQ(s.leadPhrases, 2) << v;
        EXPECT_EQ(s.tailPhrases, 2) << v;
    }
    // The control port refuses such values, and absurd tempos, with a clear text.
    EXPECT_EQ(transitionSpecProblem({{"bpm", 1e9}}),
              u"spec.bpm must be a finite tempo of at most 1000 BPM"_qs);
    // The text names the nested path, so the caller can tell a deck's tempo from the transition's
    // own.
    EXPECT_EQ(transitionSpecProblem({{"b", {{"bpm", std::numeric_limits<double>::infinity()}}}}),
              u"spec.b.bpm must be a finite tempo of at most 1000 BPM"_qs);
    // Phrase counts get a different text from tempos, one without an upper limit.
    EXPECT_EQ(transitionSpecProblem({{"leadPhrases", std::numeric_limits<double>::quiet_NaN()}}),
              u"spec.leadPhrases must be a finite number"_qs);
    EXPECT_EQ(transitionSpecProblem(
                  {{"inCurve", {{"phrases", -std::numeric_limits<double>::infinity()}}}}),
              u"spec.inCurve.phrases must be a finite number"_qs);
    // No problem is reported as an empty optional. The dictionary written from a complete spec has
    // to pass this check.
    EXPECT_FALSE(transitionSpecProblem(everyFieldSet().hostDictionary()));
    // The limit of 1000 is inclusive, and a negative tempo is no problem here, in keeping with the
    // reader, which applies no bounds.
    EXPECT_FALSE(transitionSpecProblem({{"bpm", -40}, {"a", {{"bpm", 1000}}}}));
}

TEST(TransitionSpecJSON, RoundTripsAndOmitsAbsentOptionals) {
    const TransitionSpec full = everyFieldSet();
    // Unlike the dictionary form, this one writes the after-swap levels as flat keys and includes
    // the fade-out's end level.
    const json text = full.toJSON();
    // `fromJSONText` returns either a spec or an error text. `std::get` throws if it holds the
    // other one, which fails the test.
    EXPECT_EQ(std::get<TransitionSpec>(TransitionSpec::fromJSONText(text.dump())), full);
    EXPECT_EQ(text["afterSwapBPercent"], 95.0);
    EXPECT_EQ(text["outCurve"]["toPercent"], 0.0);

    TransitionSpec bare;
    bare.autoAlign.reset();
    // Absent optionals are left out entirely instead of being written as sentinels, so here an
    // absent shift stays distinct from a shift of 0.
    const json minimal = bare.toJSON();
    EXPECT_FALSE(minimal.contains("autoAlign"));
    EXPECT_FALSE(minimal.contains("bShiftSeconds"));
    EXPECT_FALSE(minimal.contains("aStartSeconds"));
    EXPECT_EQ(std::get<TransitionSpec>(TransitionSpec::fromJSON(minimal)), bare);
    // A new `TransitionSpec` has autoAlign false, and writes it.
    EXPECT_EQ(TransitionSpec().toJSON()["autoAlign"], false);
}

TEST(TransitionSpecJSON, StrictDecodingTable) {
    // `change` alters one thing in an otherwise valid object, so the error can come from that
    // change alone.
    struct Case {
        void (*change)(json&);
        const char* error; // nullptr: decodes
    };
    // An integer may be written as 3.0 but not as 2.5. Null stands for absent in an optional field
    // such as autoAlign, yet is a type error in a required one such as lowKill.freq. Unknown keys
    // are ignored, and errors give the dotted path of a nested key.
    const Case cases[] = {
        {[](json& o) { o.erase("tailPhrases"); }, "missing key \"tailPhrases\""},
        {[](json& o) { o["leadPhrases"] = 2.5; }, "\"leadPhrases\" must be an integer"},
        {[](json& o) { o["leadPhrases"] = 3.0; }, nullptr},
        {[](json& o) { o["bpm"] = "120"; }, "\"bpm\" must be a number"},
        {[](json& o) { o["keylock"] = 1; }, "\"keylock\" must be true or false"},
        {[](json& o) { o["a"].erase("file"); }, "missing key \"a.file\""},
        {[](json& o) { o["lowKill"]["freq"] = nullptr; }, "\"lowKill.freq\" must be a number"},
        {[](json& o) { o["inCurve"] = json::array(); }, "\"inCurve\" must be an object"},
        {[](json& o) { o["autoAlign"] = nullptr; }, nullptr},
        {[](json& o) { o["bShiftSeconds"] = "x"; }, "\"bShiftSeconds\" must be a number"},
        {[](json& o) { o["unknown"] = 1; }, nullptr},
    };
    for (const Case& c : cases) {
        // Built afresh for each case, because `change` edits it in place and would otherwise carry
        // over into the next one.
        json o = everyFieldSet().toJSON();
        c.change(o);
        const auto decoded = TransitionSpec::fromJSON(o);
        if (c.error)
            EXPECT_EQ(std::get<QString>(decoded), QString::fromUtf8(c.error)) << o.dump();
        else
            EXPECT_TRUE(std::holds_alternative<TransitionSpec>(decoded)) << o.dump();
    }
    // A parse failure has to come back as an error text, not as an exception thrown at the caller.
    EXPECT_EQ(std::get<QString>(TransitionSpec::fromJSONText("{not json")),
              u"the transition is not valid JSON"_qs);
}

TEST(TransitionSpecNames, CurveLabelsTable) {
    // The last two rows hold names other than the five shapes, a capital S and an empty string,
    // and both get the smooth curve's texts. The spoken name for "hand" spells out in words what
    // the label joins with dashes.
    const std::tuple<const char*, const char*, const char*> table[] = {
        {"linear", "Linear", "Linear"},
        {"exp", "Quick start", "Quick start"},
        {"log", "Gentle start", "Gentle start"},
        {"hand", "Push–hold–push", "By hand (push, hold, push)"},
        {"s", "Smooth", "S-curve"},
        {"S", "Smooth", "S-curve"},
        {"", "Smooth", "S-curve"},
    };
    for (const auto& [shape, label, spoken] : table) {
        EXPECT_EQ(TransitionSpec::curveLabel(shape), QString::fromUtf8(label)) << shape;
        EXPECT_EQ(TransitionSpec::curveAccessibilityName(shape), QString::fromUtf8(spoken))
            << shape;
    }
}

TEST(StudioTrackInfoReading, DefaultsKeysAndData) {
    const StudioTrackInfo empty = StudioTrackInfo::fromHost(u"/x.wav"_qs, QBTrackAnalysis{});
    EXPECT_EQ(empty.url, u"/x.wav"_qs);
    EXPECT_EQ(empty.bpm, 0);
    // -1 means no key, since 0 is already C; `keyName` then gives a dash.
    EXPECT_EQ(empty.keyRoot, -1);
    EXPECT_FALSE(empty.keyMinor);
    EXPECT_TRUE(empty.phraseStarts.empty());
    EXPECT_TRUE(empty.peaks.samples.isEmpty());
    EXPECT_TRUE(empty.kickTimes.empty());
    EXPECT_EQ(empty.keyName(), u"—"_qs);

    // The root counts semitones up from C, so 9 is A and 10 is A#. Black keys are named as sharps,
    // and minor adds an "m".
    const std::tuple<int, bool, const char*> keys[] = {
        {10, true, "A#m"}, {0, false, "C"}, {9, true, "Am"}, {1, false, "C#"}};
    for (const auto& [root, minor, name] : keys) {
        const auto info = StudioTrackInfo::fromHost({}, {.keyRoot = root, .keyMinor = minor});
        EXPECT_EQ(info.keyName(), QString::fromUtf8(name));
    }
    // Peaks of 1.5 and -2.0 must arrive unchanged, which shows that reading doesn't clamp them to
    // the range from -1 to 1.
    const auto mixed = StudioTrackInfo::fromHost(
        {}, {.keyRoot = 4, .keyMinor = true, .sampleRate = 44100, .bandPeaks = {1.5f, -2.0f}});
    EXPECT_TRUE(mixed.phraseStarts.empty());
    EXPECT_EQ(mixed.bandPeaks, (std::vector<float>{1.5f, -2.0f}));
    EXPECT_EQ(mixed.keyRoot, 4);
    EXPECT_EQ(mixed.sampleRate, 44100);
    EXPECT_TRUE(mixed.keyMinor);
}

TEST(StudioTrackInfoReading, KickSearchFollowsTheBeatWindows) {
    // 1000 buckets of 10 ms over 10 s; a rise of the low band 0.02 s after every beat of a
    // 120 BPM grid through the anchor 1.25 s (phase 0.25 s).
    std::vector<float> bands(5000, 0.0f);
    // Each bucket holds five values, with the low band at index 2. At 120 BPM a beat is 50 buckets
    // and the phase is bucket 25, so beat 0 rises at bucket 27 (0.27 s) and beat 19 at 977 (9.77
    // s). Each rise lasts ten buckets and falls back to zero before the next beat.
    for (int beat = 0; beat < 20; ++beat) {
        const int onset = 25 + 50 * beat + 2;
        for (int j = onset; j < std::min(onset + 10, 1000); ++j) bands[size_t(5 * j + 2)] = 0.5f;
    }
    // The anchor lies on the third beat, not the first. The grid has to run back from 1.25 s to
    // 0.25 s, or the first two kicks would be missing from the twenty.
    const auto kicks = StudioTrackInfo::detectKickTimes(bands, 10.0, 120.0, 1.25);
    ASSERT_EQ(kicks.size(), 20u);
    EXPECT_NEAR(kicks[0], 0.27, 1e-9);
    EXPECT_NEAR(kicks[19], 9.77, 1e-9);

    // Fewer than nine buckets, no tempo, no length: nothing.
    EXPECT_TRUE(StudioTrackInfo::detectKickTimes(std::vector<float>(44, 1.0f), 10, 120, 0).empty());
    // These bands hold the twenty rises found above, so the empty results are not for want of
    // signal.
    EXPECT_TRUE(StudioTrackInfo::detectKickTimes(bands, 10, 0, 0).empty());
    EXPECT_TRUE(StudioTrackInfo::detectKickTimes(bands, 0, 120, 0).empty());
    // A rise of exactly the floor is no kick; any larger is.
    std::vector<float> floor(50, 0.0f);
    // Fifty values make ten buckets of 0.1 s. Bucket 5 starts at 0.5 s, right on the anchor, and
    // at 60 BPM no other beat falls within the one second.
    floor[5 * 5 + 2] = 0.008f;
    EXPECT_TRUE(StudioTrackInfo::detectKickTimes(floor, 1.0, 60.0, 0.5).empty());
    floor[5 * 5 + 2] = 0.0081f;
    EXPECT_EQ(StudioTrackInfo::detectKickTimes(floor, 1.0, 60.0, 0.5).size(), 1u);
}

// A tempo from outside so high that the old phase loop would never end answers at once.
TEST(StudioTrackInfoReading, AbsurdTempoAndFarAnchorEndAtOnce) {
    const std::vector<float> bands(5000, 0.1f);
    // At 1e12 BPM a beat lasts 6e-11 s, so walking back from the anchor at 5 s to zero beat by
    // beat would take about 8e10 steps.
    EXPECT_TRUE(StudioTrackInfo::detectKickTimes(bands, 10.0, 1e12, 5.0).empty());
    // Here the tempo is ordinary but the anchor is far away: 1e15 s at 0.5 s a beat is 2e15 steps.
    EXPECT_TRUE(StudioTrackInfo::detectKickTimes(bands, 10.0, 120.0, 1e15).empty());
    // NaN makes every ordering comparison false, so a plain test for a tempo of zero or less would
    // let it through.
    EXPECT_TRUE(StudioTrackInfo::detectKickTimes(bands, 10.0, std::nan(""), 1.0).empty());
}

TEST(StudioRenderResultReading, ReadsWritesAndDefaults) {
    // The expected flat form: the file appears as "path" next to the times, levels and speeds,
    // which the host record keeps in a nested struct.
    const json full = {{"path", "/tmp/r.wav"}, {"bEnter", 16.0},  {"swap", 32.0},
                       {"aOutStart", 32.5},    {"aEnd", 48.5},    {"end", 64.5},
                       {"alignmentMs", 12.4},  {"peakDb", -0.3},  {"guardGainDb", -1.26},
                       {"speedA", 1.0},        {"speedB", 1.032}, {"bpm", 128.0}};
    const StudioRenderResult r = StudioRenderResult::fromHost({{.bEnter = 16.0,
                                                                .swap = 32.0,
                                                                .aOutStart = 32.5,
                                                                .aEnd = 48.5,
                                                                .end = 64.5,
                                                                .alignmentMs = 12.4,
                                                                .peakDb = -0.3,
                                                                .guardGainDb = -1.26,
                                                                .speedA = 1.0,
                                                                .speedB = 1.032,
                                                                .bpm = 128.0},
                                                               0,
                                                               "/tmp/r.wav"});
    EXPECT_EQ(r.url, u"/tmp/r.wav"_qs);
    EXPECT_EQ(r.speedB, 1.032);
    // Equality of the whole object catches an extra key as well as a missing or altered one.
    EXPECT_EQ(r.dictionary(), full);
    // With no path given the url stays empty, and the value-initialised points read as 0.
    const StudioRenderResult partial = StudioRenderResult::fromHost({{}, 44100});
    EXPECT_EQ(partial.end, 0.0);
    EXPECT_TRUE(partial.url.isEmpty());
}
