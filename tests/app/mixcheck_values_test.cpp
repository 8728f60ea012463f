// The flag model: kinds with their names, titles and colours, flags from engine findings, frame
// ranges, the autofix tests, the noise key and the stored JSON form.
#include "base/mix_check_values.h"

#include <gtest/gtest.h>

#include <limits>

using namespace morrowdale;
using nlohmann::json;

TEST(MixIssueKinds, NamesTitlesColoursAndAutofixInDeclarationOrder) {
    struct Row {
        const char* raw;
        const char* title;
        KindColor color;
        bool allowsCut;
    };
    // Row i describes kAllMixIssueKinds[i], so a new kind needs its row at the same position as in
    // that list.
    const Row rows[] = {
        {"silence", "Silence", {0.95, 0.25, 0.25}, true},
        {"dropout", "Dropout", {0.95, 0.35, 0.75}, true},
        {"gap", "Gap", {1.0, 0.62, 0.2}, true},
        {"loop", "Loop left running", {0.98, 0.85, 0.2}, true},
        {"timing jump", "Timing jump", {0.7, 0.45, 0.95}, true},
        {"beat clash", "Beat clash", {0.25, 0.85, 0.95}, false},
        {"pitch dip", "Platter / jog touch", {0.35, 0.9, 0.45}, false},
        {"tempo change", "Tempo change", {0.6, 0.75, 1.0}, false},
        {"false start", "False start", {1.0, 0.45, 0.55}, true},
    };
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(std::size(rows), kAllMixIssueKinds.size());
    for (size_t i = 0; i < std::size(rows); ++i) {
        const MixIssueKind kind = kAllMixIssueKinds[i];
        EXPECT_EQ(mixIssueKindText(kind), QString::fromUtf8(rows[i].raw));
        EXPECT_EQ(mixIssueKindFromText(QString::fromUtf8(rows[i].raw)), kind);
        EXPECT_EQ(mixIssueKindTitle(kind), QString::fromUtf8(rows[i].title));
        EXPECT_EQ(mixIssueKindColor(kind), rows[i].color) << rows[i].raw;
        // This is the answer by kind alone. A pitch dip is false here, yet a strong enough one can
        // still be cut, as the autofix test shows.
        EXPECT_EQ(mixIssueKindAllowsCutProposal(kind), rows[i].allowsCut) << rows[i].raw;
    }
    // The stored name must match exactly. The title "Timing jump" differs from the stored "timing
    // jump" by one capital and is refused, as are a prefix, the enumerator's spelling, an empty
    // text and the name of a noise filter.
    for (const char* wrong : {"Timing jump", "timing", "timingJump", "", "noiseOnly"})
        EXPECT_FALSE(mixIssueKindFromText(QString::fromUtf8(wrong))) << wrong;
    EXPECT_EQ(mixNoiseFilterFromText(u"noiseOnly"_qs), MixNoiseFilter::noiseOnly);
    EXPECT_FALSE(mixNoiseFilterFromText(u"NoiseOnly"_qs));
}

TEST(MixIssueFromFinding, ReadsWhatIsUsableAndDropsUnknownKinds) {
    // The nine kinds are numbered 0 to 8, so 9 is the first value past the end and -1 the last
    // before the start. Both give no flag instead of one with an invalid kind.
    EXPECT_FALSE(MixIssue::fromFinding(QBFinding{static_cast<QBFindingKind>(9), 1.0}));
    EXPECT_FALSE(MixIssue::fromFinding(QBFinding{static_cast<QBFindingKind>(-1), 1.0}));
    // Each engine kind is the flag kind of the same name.
    for (const MixIssueKind kind : kAllMixIssueKinds) {
        // The engine's enum and the flag's enum are matched by number, so reordering either one
        // alone would turn findings into the wrong kind. The name comparison below catches two
        // kinds that changed places.
        const auto engineKind = static_cast<QBFindingKind>(static_cast<int>(kind));
        EXPECT_EQ(MixIssue::fromFinding(QBFinding{engineKind})->kind, kind);
        EXPECT_EQ(QString::fromLatin1(qbFindingKindName(engineKind)), mixIssueKindText(kind));
    }

    const auto full = MixIssue::fromFinding(
        QBFinding{QBFindingKind::loop, 64.2, 80.0, 0.9, "4 beats × 8", -30, 1.9, 8});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->kind, MixIssueKind::loop);
    EXPECT_DOUBLE_EQ(full->start, 64.2);
    // The multiplication sign takes more than one byte, so this also proves that the engine's note
    // is read as UTF-8.
    EXPECT_EQ(full->note, u"4 beats × 8"_qs);
    EXPECT_FALSE(full->noise);
    EXPECT_EQ(full->magnitude, -30.0);
    EXPECT_EQ(full->period, 1.9);
    EXPECT_EQ(full->repeats, 8);

    // Unusable numbers read as 0 (start, end, confidence) or absent (magnitude, period, repeats).
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // NaN and both infinities stand in for the start, end and confidence, which become 0. A
    // magnitude of 0, a period of -1 and a repeat count of 0 mean that the engine measured
    // nothing, so those optionals stay empty.
    const auto sparse =
        MixIssue::fromFinding(QBFinding{QBFindingKind::gap, kNaN, kInf, -kInf, "", 0, -1, 0});
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->start, 0.0);
    EXPECT_EQ(sparse->end, 0.0);
    EXPECT_EQ(sparse->confidence, 0.0);
    EXPECT_TRUE(sparse->note.isEmpty());
    EXPECT_FALSE(sparse->magnitude);
    EXPECT_FALSE(sparse->period);
    EXPECT_FALSE(sparse->repeats);
    // Each flag is a new one.
    EXPECT_FALSE(
        MixIssue::fromFinding(QBFinding{QBFindingKind::loop, 1, 2, 1, "", kNaN, kInf, 1})->period);
    // Two equal findings still become two flags with ids of their own.
    EXPECT_NE(MixIssue::fromFinding(QBFinding{QBFindingKind::gap})->id,
              MixIssue::fromFinding(QBFinding{QBFindingKind::gap})->id);
}

TEST(MixIssueFrameRange, RoundsAndIsNeverEmptyOrReversed) {
    struct Case {
        double start, end;
        int64_t rate, first, last;
    };
    const double huge = 1e300, nan = std::numeric_limits<double>::quiet_NaN();
    // At 100 frames a second, 0.004 s and 0.006 s are frames 0.4 and 0.6, which round to 0 and 1.
    // An empty or reversed range is widened to one frame after its start, so 3.0 to 2.0 gives 300
    // to 301. Negative and NaN times count as frame 0. Huge times stop at INT64_MAX, where no
    // further frame fits, so both ends are equal there.
    const Case cases[] = {
        {1.0, 1.0, 100, 100, 101},
        {2.5, 3.25, 100, 250, 325},
        {0.004, 0.006, 100, 0, 1},
        {3.0, 2.0, 100, 300, 301},
        {-5.0, -1.0, 100, 0, 1},
        {nan, nan, 44100, 0, 1},
        {huge, huge, 44100, INT64_MAX, INT64_MAX},
    };
    for (const Case& c : cases) {
        MixIssue issue;
        issue.start = c.start;
        issue.end = c.end;
        EXPECT_EQ(issue.frameRange(c.rate), (FrameRange{c.first, c.last}))
            << c.start << "–" << c.end;
    }
}

TEST(MixIssueAutofix, CutAndShiftByKindAndPitchDipMagnitude) {
    struct Case {
        MixIssueKind kind;
        std::optional<double> magnitude;
        bool cut, shift;
    };
    // A pitch dip qualifies by the size of its magnitude, whatever the sign: -24.9 is too small,
    // while -25.0 and 30.0 are enough, and an absent magnitude is not. The magnitude does not help
    // a beat clash, even at 50. A silence or a loop can be cut but not shifted.
    const Case cases[] = {
        {MixIssueKind::pitchDip, std::nullopt, false, false},
        {MixIssueKind::pitchDip, -24.9, false, false},
        {MixIssueKind::pitchDip, -25.0, true, true},
        {MixIssueKind::pitchDip, 30.0, true, true},
        {MixIssueKind::timingJump, std::nullopt, true, true},
        {MixIssueKind::beatClash, 50.0, false, false},
        {MixIssueKind::tempoChange, std::nullopt, false, false},
        {MixIssueKind::silence, std::nullopt, true, false},
        {MixIssueKind::loop, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        MixIssue issue;
        issue.kind = c.kind;
        issue.magnitude = c.magnitude;
        EXPECT_EQ(issue.canProposeCut(), c.cut) << mixIssueKindText(c.kind).toStdString();
        EXPECT_EQ(issue.canProposeShift(), c.shift) << mixIssueKindText(c.kind).toStdString();
    }
}

TEST(MixIssueNoiseKey, KindAndHundredthsOfBothEnds) {
    MixIssue issue;
    issue.kind = MixIssueKind::timingJump;
    // The third decimal is there to be dropped: 12.304 becomes 12.30, while 15.0 is padded to
    // 15.00. Flags whose ends agree to the hundredth therefore share a key if their kind is the
    // same.
    issue.start = 12.304;
    issue.end = 15.0;
    EXPECT_EQ(issue.noiseKey(), u"timing jump@12.30-15.00"_qs);
}

TEST(MixIssueJson, WritesOptionalKeysOnlyWhenPresentAndDecodesWithDefaults) {
    MixIssue plain;
    plain.kind = MixIssueKind::dropout;
    plain.start = 1.5;
    plain.end = 2.0;
    plain.confidence = 0.85;
    plain.note = u"−24 dB"_qs;
    // Comparing the complete object also proves what is not written: the id, and the magnitude,
    // period and repeats that this flag lacks.
    const json encoded = plain.toJson();
    EXPECT_EQ(encoded, (json{{"kind", "dropout"},
                             {"start", 1.5},
                             {"end", 2.0},
                             {"confidence", 0.85},
                             {"note", "−24 dB"},
                             {"noise", false}}));

    MixIssue loop = plain;
    loop.kind = MixIssueKind::loop;
    loop.noise = true;
    loop.magnitude = 3.0;
    loop.period = 1.9;
    loop.repeats = 8;
    const MixIssue back = MixIssue::fromJson(loop.toJson());
    // The id is not stored, so each reading makes a new one. The copy below takes over the old id
    // so that a single comparison can cover all the other fields.
    EXPECT_NE(back.id, loop.id);
    MixIssue sameID = back;
    sameID.id = loop.id;
    EXPECT_EQ(sameID, loop);

    // 1e300 is far outside int64_t, and converting such a double directly is undefined in C++. The
    // reader stops at the largest value instead.
    const MixIssue huge =
        MixIssue::fromJson(json{{"kind", "loop"}, {"start", 1}, {"end", 2}, {"repeats", 1e300}});
    EXPECT_EQ(huge.repeats, std::numeric_limits<int64_t>::max());

    // Kind, start and end are all a stored flag needs; the rest falls back to defaults.
    const MixIssue minimal = MixIssue::fromJson(json{{"kind", "gap"}, {"start", 1}, {"end", 2}});
    EXPECT_EQ(minimal.kind, MixIssueKind::gap);
    EXPECT_EQ(minimal.confidence, 0.0);
    EXPECT_TRUE(minimal.note.isEmpty());
    EXPECT_FALSE(minimal.noise);
    EXPECT_FALSE(minimal.magnitude);

    // In turn: no kind, an unknown kind, a start given as text, which is not converted, and no
    // end. An unknown kind throws the same exception family as a malformed value, so a caller
    // needs only one handler.
    for (const json& bad :
         {json{{"start", 1}, {"end", 2}}, json{{"kind", "gaps"}, {"start", 1}, {"end", 2}},
          json{{"kind", "gap"}, {"start", "1"}, {"end", 2}}, json{{"kind", "gap"}, {"start", 1}}})
        EXPECT_THROW(MixIssue::fromJson(bad), json::exception) << bad.dump();
}

// A flood of flags is cut to the most confident, in their order: ties keep the earlier flag, and
// a NaN confidence ranks below every number.
TEST(MostConfidentFlags, KeepsTheMostConfidentInTheirOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QList<MixIssue> flags;
    // Each start is the flag's index, because the size is read before the append. The starts that
    // remain therefore name the flags that were kept.
    for (double confidence : {0.5, 0.9, nan, 0.7, 0.9, 0.2, 0.7})
        flags.append(MixIssue{QUuid::createUuid(),
                              MixIssueKind::gap,
                              double(flags.size()),
                              double(flags.size()) + 0.5,
                              confidence,
                              {}});
    const auto startsOf = [](const QList<MixIssue>& kept) {
        QList<double> starts;
        for (const MixIssue& flag : kept) starts.append(flag.start);
        return starts;
    };
    // With room for three, flags 1 and 4 at 0.9 and flag 3 at 0.7 win and come back as 1, 3, 4, in
    // list order and not by confidence. Flag 6 also has 0.7 but comes later, so it loses the tie.
    // The NaN flag, 2, is the first to go, yet it stays when there is room for all seven.
    struct Case {
        qsizetype most;
        QList<double> starts;
    } cases[] = {
        {3, {1, 3, 4}},          // 0.9, 0.9, then the first 0.7
        {4, {1, 3, 4, 6}},       // both 0.7
        {6, {0, 1, 3, 4, 5, 6}}, // all but the NaN
        {7, {0, 1, 2, 3, 4, 5, 6}},
        {50, {0, 1, 2, 3, 4, 5, 6}},
        {0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startsOf(mostConfidentFlags(flags, c.most)), c.starts) << c.most;
}
