// The flag report: time format, one-line form, the text report and the JSON document (golden
// outputs), and the display filter.
#include "mixcheck/mix_issue_report.h"

#include <gtest/gtest.h>

using namespace morrowdale;
namespace report = morrowdale::MixIssueReport;

namespace {

// Sets only the fields the report uses in common. Magnitude, period and repeats stay at their
// defaults, and the id is the one a new MixIssue starts with, which the filter test relies on to
// tell flags apart.
MixIssue flag(MixIssueKind kind, double start, double end, double confidence, QString note,
              bool noise = false) {
    MixIssue issue;
    issue.kind = kind;
    issue.start = start;
    issue.end = end;
    issue.confidence = confidence;
    issue.note = std::move(note);
    issue.noise = noise;
    return issue;
}

} // namespace

TEST(MixIssueReportText, TimesLinesAndPercentages) {
    // Seconds are rounded to tenths, and the hour field appears once there is a full hour: 3725.46
    // is 1 h, 2 min and 5.46 s, so it reads 1:02:05.5. A NaN reads as zero time.
    const std::pair<double, const char*> times[] = {
        {62.04, "01:02.0"}, {75.36, "01:15.4"},     {3600.0, "1:00:00.0"},
        {5.0, "00:05.0"},   {3725.46, "1:02:05.5"}, {std::nan(""), "00:00.0"}};
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(report::formatTime(seconds), QString::fromUtf8(text)) << seconds;

    // The confidence is rounded to a whole percentage, so 0.846 reads 85 %.
    EXPECT_EQ(report::line(flag(MixIssueKind::dropout, 62.04, 64.5, 0.846, u"level fell"_qs)),
              u"01:02.0–01:04.5  Dropout  level fell  85 %"_qs);
    // An empty note still keeps the two spaces on either side of it, which is why four spaces
    // stand between the title and the percentage.
    EXPECT_EQ(report::line(flag(MixIssueKind::gap, 0, 1, 1.0, QString(), true)),
              u"00:00.0–00:01.0  Gap    100 %  [noise]"_qs);
    // A flag that is not noise ends with its percentage, so the last four characters are enough to
    // see 0.7 come out as 70 and not 69.
    EXPECT_EQ(report::line(flag(MixIssueKind::silence, 0, 1, 0.7, u"x"_qs)).right(4), u"70 %"_qs);
}

TEST(MixIssueReportText, HeaderCountsAndFlagsByStart) {
    // The later flag comes first here, so the expected text also proves the sort by start, 8.0
    // before 80.0.
    const QList<MixIssue> two{flag(MixIssueKind::loop, 80.0, 90.0, 0.9, u"late"_qs, true),
                              flag(MixIssueKind::silence, 8.0, 9.0, 0.95, u"early"_qs)};
    // The header counts the noise flag apart from the others: two flags in the list give "1 flag,
    // 1 marked noise". The noise flag still gets its own line.
    EXPECT_EQ(report::plainText(two, u"mix.wav"_qs, 125.5),
              u"Morrowdale mix check — mix.wav — 02:05.5 — 1 flag, 1 marked noise\n"
              u"00:08.0–00:09.0  Silence  early  95 %\n"
              u"01:20.0–01:30.0  Loop left running  late  90 %  [noise]\n"_qs);
    // A missing name or duration drops out of the header together with its dash, as does the noise
    // count when it is zero.
    EXPECT_EQ(report::plainText({}, std::nullopt, std::nullopt),
              u"Morrowdale mix check — 0 flags\n"_qs);
    // Equal starts keep the list's order.
    const QList<MixIssue> tie{flag(MixIssueKind::gap, 5, 6, 0.8, u"b"_qs),
                              flag(MixIssueKind::gap, 5, 7, 0.8, u"a"_qs)};
    // The notes run b then a, so a sort that fell back on the note for equal starts would swap
    // these two lines.
    EXPECT_TRUE(report::plainText(tie, std::nullopt, std::nullopt)
                    .endsWith(u"  b  80 %\n00:05.0–00:07.0  Gap  a  80 %\n"_qs));
}

TEST(MixIssueReportJson, DocumentGoldenAndReadBack) {
    // Listed before the gap although it starts later, so the golden text shows that the document
    // sorts its flags by start too. Only this flag has a period and repeats, and only its object
    // gets those keys.
    MixIssue loop = flag(MixIssueKind::loop, 64.5, 80.25, 0.9, u"4 beats"_qs, true);
    loop.period = 1.5;
    loop.repeats = 8;
    // The 890 ms are there to be lost: the written time ends in :07Z, cut down and not rounded up
    // to :08.
    report::Document document{u"Set 12.mp3"_qs,
                              125.5,
                              QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC),
                              {loop, flag(MixIssueKind::gap, 1.0, 2.0, 0.5, u"quiet"_qs)}};
    // The whole text is compared, so key order, the two-space indent and the form of numbers such
    // as 2.0 are all fixed here.
    EXPECT_EQ(document.encoded().toStdString(), R"({
  "durationSeconds": 125.5,
  "exportedAt": "2026-03-04T05:06:07Z",
  "flags": [
    {
      "confidence": 0.5,
      "end": 2.0,
      "kind": "gap",
      "noise": false,
      "note": "quiet",
      "start": 1.0
    },
    {
      "confidence": 0.9,
      "end": 80.25,
      "kind": "loop",
      "noise": true,
      "note": "4 beats",
      "period": 1.5,
      "repeats": 8,
      "start": 64.5
    }
  ],
  "source": "Set 12.mp3"
})");
    const auto back = report::Document::fromJson(document.toJson());
    EXPECT_EQ(back.source, document.source);
    // Compared with a whole-second time, because the milliseconds of the original do not survive
    // the writing.
    EXPECT_EQ(back.exportedAt, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
    ASSERT_EQ(back.flags.size(), 2);
    // The flags come back in written order, so the loop that went in first is now at index 1.
    EXPECT_TRUE(back.flags[1].noise);

    // Absent optional values leave their keys out and read back as absent, not as null or an empty
    // text.
    report::Document bare{std::nullopt, std::nullopt, document.exportedAt, {}};
    const auto object = bare.toJson();
    EXPECT_FALSE(object.contains("source"));
    EXPECT_FALSE(object.contains("durationSeconds"));
    EXPECT_FALSE(report::Document::fromJson(object).source);
    // The export time has no default: without it the document is refused, while a missing source
    // or duration is accepted above.
    EXPECT_THROW(report::Document::fromJson(nlohmann::json{{"flags", nlohmann::json::array()}}),
                 nlohmann::json::exception);
}

TEST(MixIssueReportFilter, NoiseSelectionHiddenKindsAndLikelyOnly) {
    // This flag and the next sit on either side of the likely limit: 0.69 falls below it and 0.7
    // just passes.
    const MixIssue low = flag(MixIssueKind::gap, 1, 2, 0.69, {});
    const MixIssue edge = flag(MixIssueKind::gap, 3, 4, 0.7, {});
    const MixIssue dip = flag(MixIssueKind::pitchDip, 5, 6, 0.9, {});
    const MixIssue noisyDip = flag(MixIssueKind::pitchDip, 7, 8, 0.9, {}, true);
    const MixIssue noisyLow = flag(MixIssueKind::silence, 9, 10, 0.1, {}, true);
    const QList<MixIssue> all{low, edge, dip, noisyDip, noisyLow};
    const QSet<MixIssueKind> hideDips{MixIssueKind::pitchDip};
    // Comparing ids in order shows both which flags pass and that they keep the order of the list.
    const auto ids = [](const QList<MixIssue>& issues) {
        QList<QUuid> out;
        for (const auto& i : issues) out.append(i.id);
        return out;
    };
    struct Case {
        const char* name;
        bool likely;
        MixNoiseFilter noise;
        // The selected flag passes the hidden kinds and the confidence limit, but not the noise
        // filter.
        std::optional<QUuid> selected;
        QList<QUuid> expected;
    };
    // In the first case low fails on confidence, dip on its hidden kind and the two noisy flags on
    // the open filter, which leaves edge. The later cases change the selection or the noise
    // filter. Under "all" both dips stay away, since noise and kind are tested separately.
    const Case cases[] = {
        {"likely only drops below 0.7", true, MixNoiseFilter::open, std::nullopt, {edge.id}},
        {"the selected flag ignores kind and confidence",
         true,
         MixNoiseFilter::open,
         low.id,
         {low.id, edge.id}},
        {"a selected hidden kind shows",
         false,
         MixNoiseFilter::open,
         dip.id,
         {low.id, edge.id, dip.id}},
        {"noise only", false, MixNoiseFilter::noiseOnly, std::nullopt, {noisyLow.id}},
        {"noise only, hidden kind selected",
         false,
         MixNoiseFilter::noiseOnly,
         noisyDip.id,
         {noisyDip.id, noisyLow.id}},
        {"a selected noise flag stays filtered under open",
         false,
         MixNoiseFilter::open,
         noisyLow.id,
         {low.id, edge.id}},
        {"all", false, MixNoiseFilter::all, std::nullopt, {low.id, edge.id, noisyLow.id}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(report::filter(all, c.likely, c.noise, hideDips, c.selected)), c.expected)
            << c.name;
}
