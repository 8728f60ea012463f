// Every text the agent sends the model, byte for byte against files written out apart from the
// code (runs of spaces and the lines' trailing blanks included).
#include "agent/agent_prompts.h"
#include "agent/tool_catalogue.h"

#include "agent_golden.h"

#include <gtest/gtest.h>

using namespace morrowdale;

namespace {
// Decodes as UTF-8, which the arrow in the last-change lines depends on.
QString s(const char* text) {
    return QString::fromUtf8(text);
}
} // namespace

TEST(AgentPrompts, FixedTextsMatchTheirGoldenFiles) {
    // Compared as UTF-8 bytes, so a changed space or line ending counts as a difference.
    EXPECT_EQ(AgentPrompts::decisionSystemPrompt().toUtf8(),
              apptest::agentGolden("decision_system_prompt.txt"));
    EXPECT_EQ(AgentPrompts::decisionSchema().toUtf8(),
              apptest::agentGolden("decision_schema.json"));
    // Takes the catalogue's own IDs, so adding or renaming a tool changes this text and calls for
    // a new golden file.
    EXPECT_EQ(AgentPrompts::overviewSystemPrompt(ToolDefinition::allIDs()).toUtf8(),
              apptest::agentGolden("overview_system_prompt.txt"));
    // Fixes the run of five spaces here as well, so tidying both the prompt and its golden file
    // would still fail.
    EXPECT_TRUE(AgentPrompts::decisionSystemPrompt().contains(s("given the new     metrics.")));
    // The schema is one valid JSON document whose members keep their written order.
    const auto schema = nlohmann::ordered_json::parse(AgentPrompts::decisionSchema().toStdString());
    // An ordered array, so the order of the names counts.
    EXPECT_EQ(schema["required"], (nlohmann::ordered_json{"decision", "reasoning", "confidence"}));
}

TEST(AgentPrompts, OverviewPromptTakesTheIdsBetweenItsPieces) {
    const QString two = AgentPrompts::overviewSystemPrompt({s("a"), s("b")});
    // IDs are joined with a comma and a space; an empty list leaves nothing between the colon's
    // space and the closing bracket.
    EXPECT_TRUE(two.contains(s("\"<one of: a, b>\",")));
    EXPECT_TRUE(AgentPrompts::overviewSystemPrompt({}).contains(s("\"<one of: >\",")));
    EXPECT_EQ(AgentPrompts::overviewUserMessage(s("{}")).toUtf8(),
              apptest::agentGolden("overview_user_message.txt"));
}

TEST(AgentPrompts, GoalLinesAndMetricsTable) {
    // The note goes in parentheses after the target. An empty note is treated as none, leaving no
    // empty pair behind.
    EXPECT_EQ(AgentPrompts::goalLine(
                  {AgentGoal::Target::club, std::nullopt, std::nullopt, s("late-night set")}),
              s("target=club (late-night set)"));
    EXPECT_EQ(AgentPrompts::goalLine({AgentGoal::Target::club, std::nullopt, std::nullopt, s("")}),
              s("target=club"));
    // A goal nobody filled in means streaming at -14 LUFS, and that target is written out.
    EXPECT_EQ(AgentPrompts::goalLine(AgentGoal{}), s("target=streaming, target LUFS=-14.0"));

    // Several readings carry more decimals than the others, such as -0.854 and -17.456, so the
    // table's rounding is part of what the golden file fixes.
    Metrics m;
    m.lufsIntegrated = -14;
    m.peakDbfs = -1.2;
    m.truePeakDbtp = -0.854;
    m.rmsDbfs = -17.456;
    m.crestFactor = 9.876;
    m.stereoCorrelation = 1;
    setBandLevels(m, {-30, -20, -18.5, -16, -22, 0});
    EXPECT_EQ(AgentPrompts::metricsTable(m).toUtf8(), apptest::agentGolden("metrics_table.txt"));
}

TEST(AgentPrompts, DecisionUserMessageWithAndWithoutTheLastChange) {
    // Every reading 0, as the golden table shows (the record's own start values are silence's).
    const Metrics m{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const QString table = AgentPrompts::metricsTable(m);
    // The outcome is left unset at first, which shows that a new entry counts as committed.
    AgentHistoryEntry entry;
    entry.turn = 3;
    entry.toolID = s("apply_eq_cut");
    EXPECT_EQ(AgentPrompts::lastChangeLine(entry), s("turn 3 apply_eq_cut → committed"));
    entry.outcome = AgentHistoryEntry::Outcome::rolledBack;
    EXPECT_EQ(AgentPrompts::lastChangeLine(entry), s("turn 3 apply_eq_cut → rolled_back"));
    entry.outcome = AgentHistoryEntry::Outcome::skipped;
    // The skipped outcome is checked through the whole message and not as a line of its own.
    const QString with = AgentPrompts::decisionUserMessage(
        4, s("target=club"), table, AgentPrompts::lastChangeLine(entry), s("{}"));
    EXPECT_EQ(with.toUtf8(), apptest::agentGolden("decision_user_message.txt"));
    // An empty last-change line stands for the first decision, when nothing has been applied yet,
    // and has its own golden file.
    const QString without =
        AgentPrompts::decisionUserMessage(4, s("target=club"), table, s(""), s("{}"));
    EXPECT_EQ(without.toUtf8(), apptest::agentGolden("decision_user_message_first.txt"));
}
