// The mix-check and proposal commands over a real control connection, against the real state
// and engine on a generated mix with planted problems: results, the error texts clients see, and
// the refusals that answer at once.
#include "app_environment_fixture.h"
#include "control_test_client.h"
#include "mixcheck/mix_check_session.h"
#include "mixcheck/mix_issue_report.h"
#include "support/mix_signals.h"
#include "support/state_access.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <set>

using namespace morrowdale;
using json = nlohmann::json;
using testaudio::kMixRate;

namespace {

using apptest::plantedMixFile;

// Each test talks to the server through `client` and looks at `env`, the state behind that server,
// directly, so a reply can be compared with what the state really holds. A test starts without
// audio; scanned() opens the planted mix and fills the flag list that most commands need.
class MixCheckCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        env.view().setWaveformCanvasWidth(1000.0);
        server = apptest::startControlServer(env);
        ASSERT_TRUE(server);
        client = std::make_unique<apptest::ControlClient>(server->port());
    }
    // Background tasks may still use the state when a test ends, so they are waited for before the
    // members are destroyed.
    void TearDown() override { apptest::settle(env); }

    json call(const std::string& method, json params = json::object()) {
        return client->call(method, std::move(params), std::chrono::seconds(90));
    }
    // The reply's error message, or the whole reply when it did not fail.
    std::string failure(const std::string& method, json params = json::object(),
                        int code = -32000) {
        const json reply = call(method, std::move(params));
        // Returned as text so that the caller's comparison fails and prints the unexpected reply.
        if (!reply.contains("error")) return "no error: " + reply.dump();
        // Refusals by the command itself carry -32000 in these tests; the texts beginning "Bad
        // parameters" come with -32602, which callers pass in.
        EXPECT_EQ(reply["error"]["code"], code) << reply.dump();
        return reply["error"]["message"];
    }
    // Opens the planted mix, lets the open's background tasks end, then scans and returns the
    // result. The checks are EXPECTs because ASSERT macros need a function returning void, so a
    // failed open still goes on to the scan.
    json scanned() {
        EXPECT_TRUE(apptest::started(env.opening().open(plantedMixFile())));
        EXPECT_TRUE(apptest::settle(env));
        const json reply = call("scan_mix");
        EXPECT_TRUE(reply.contains("result")) << reply.dump();
        return reply["result"];
    }
    // The id of the first flag of `kind`.
    std::string flagOf(const std::string& kind) {
        // Ids are handed out in upper case without braces, the form the commands accept; the same
        // id in lower case is refused.
        for (const MixIssue& issue : env.mixCheck().mixIssues())
            if (mixIssueKindText(issue.kind).toStdString() == kind)
                return issue.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
        ADD_FAILURE() << "no " << kind;
        return {};
    }

    // Members are destroyed in reverse order, so the client goes first, then the server, and the
    // state they work on last. Keep it declared ahead of them.
    AppEnvironment env{apptest::environment()};
    std::unique_ptr<ControlServer> server;
    std::unique_ptr<apptest::ControlClient> client;
};

} // namespace

TEST_F(MixCheckCommands, ScanListAndJudgeFlags) {
    EXPECT_EQ(failure("scan_mix"), "No audio loaded.");
    const json result = scanned();
    ASSERT_FALSE(result["flags"].empty());
    // The scan result names the waveform revision it belongs to, here the one the document still
    // has.
    EXPECT_EQ(result["revision"], env.document().waveformRevision());
    const json& first = result["flags"][0];
    const std::set<std::string> twelve{"id",         "kind",       "title",         "start",
                                       "end",        "confidence", "note",          "noise",
                                       "canAutoCut", "autofix",    "startTimecode", "endTimecode"};
    std::set<std::string> keys;
    for (const auto& [key, value] : first.items()) keys.insert(key);
    // Some flags may carry a magnitude and others not, so it is taken out before the exact
    // comparison of the other twelve keys.
    keys.erase("magnitude");
    EXPECT_EQ(keys, twelve);
    // A UUID without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(first["startTimecode"], MixIssueReport::formatTime(first["start"]).toStdString());

    // Judge the silence noise: gone from the default list, back with includeNoise.
    const std::string silence = flagOf("silence");
    const json judged = call("set_flag_noise", {{"flag", silence}, {"noise", true}})["result"];
    EXPECT_EQ(judged["id"], silence);
    EXPECT_EQ(judged["noise"], true);
    // Collects the ids list_flags answers for the given parameters, in reply order.
    const auto ids = [&](const json& params) {
        std::vector<std::string> out;
        const json reply = call("list_flags", params);
        for (const json& f : reply["result"]["flags"]) out.push_back(f["id"]);
        return out;
    };
    const auto open = ids(json::object());
    EXPECT_EQ(std::count(open.begin(), open.end(), silence), 0);
    const auto all = ids({{"includeNoise", true}});
    EXPECT_EQ(all.size(), env.mixCheck().mixIssues().size());
    // visibleOnly applies the state's own filter, so the count must agree with the filtered list
    // the state reports.
    EXPECT_EQ(ids({{"visibleOnly", true}, {"includeNoise", true}}).size(),
              static_cast<size_t>(env.mixCheck().filteredMixIssues().size()));
    // An empty array asks for no kinds at all; it does not mean that the parameter was left out.
    EXPECT_TRUE(ids({{"kinds", json::array()}}).empty());
    // Naming a kind twice does not list its flags twice; the planted mix has one gap.
    EXPECT_EQ(ids({{"kinds", {"gap", "gap"}}}).size(), 1u);
    EXPECT_EQ(failure("list_flags", {{"kinds", "gap"}}, -32602),
              "Bad parameters: 'kinds' must be an array");
    EXPECT_EQ(failure("list_flags", {{"kinds", {"gaps"}}}, -32602),
              "Bad parameters: unknown kind in `kinds`; use one of [\"silence\", \"dropout\", "
              "\"gap\", \"loop\", \"timing jump\", \"beat clash\", \"pitch dip\", \"tempo "
              "change\", \"false start\"]");
    const json listed = call("list_flags")["result"];
    EXPECT_EQ(listed["current"], true);
    // Pitch dips are hidden before any filter command has been sent.
    EXPECT_EQ(listed["hiddenKinds"], json({"pitch dip"}));

    // Flags are named by their upper-case id or their composite id, not a lower-case id.
    const MixIssue& gap =
        *std::find_if(env.mixCheck().mixIssues().begin(), env.mixCheck().mixIssues().end(),
                      [](const MixIssue& i) { return i.kind == MixIssueKind::gap; });
    EXPECT_EQ(
        call("reveal_flag", {{"flag", gap.noiseKey().toStdString()}})["result"]["audioLoaded"],
        true);
    // The flag was named by its composite key, yet the selection holds its id, so both names lead
    // to the same flag.
    EXPECT_EQ(env.mixCheck().selectedIssueID(), gap.id);
    const std::string lower = gap.id.toString(QUuid::WithoutBraces).toStdString();
    EXPECT_EQ(failure("listen_flag", {{"flag", lower}}, -32602),
              "Bad parameters: No flag with id " + lower + ". Call list_flags.");
    EXPECT_EQ(failure("reveal_flag", {{"flag", 3}}, -32602),
              "Bad parameters: 'flag' must be a string");
    EXPECT_EQ(failure("set_flag_noise", {{"flag", silence}, {"noise", "yes"}}, -32602),
              "Bad parameters: 'noise' must be true or false");

    // After an edit that is not an applied fix the list is no longer current.
    env.view().setSelection(WaveformSelection{kMixRate * 160, kMixRate * 161});
    // Cuts the second from 160 to 161 that was just selected.
    ASSERT_TRUE(call("cut_selection").contains("result"));
    EXPECT_EQ(call("list_flags")["result"]["current"], false);
}

TEST_F(MixCheckCommands, FiltersTextAndExports) {
    scanned();
    // Without parameters the command changes nothing and answers the filter in force, so a client
    // can read it this way.
    const json unchanged = call("set_flag_filter")["result"];
    EXPECT_EQ(unchanged["likelyOnly"], true);
    EXPECT_EQ(unchanged["noise"], "open");
    EXPECT_EQ(unchanged["visible"], env.mixCheck().filteredMixIssues().size());
    EXPECT_EQ(failure("set_flag_filter", {{"noise", 3}}, -32602),
              "Bad parameters: 'noise' must be a string");
    // A request with one bad parameter changes nothing.
    EXPECT_EQ(failure("set_flag_filter", {{"likelyOnly", false}, {"noise", "Open"}}, -32602),
              "Bad parameters: noise must be open, noiseOnly or all");
    // The likelyOnly value in that request was valid, but it came with "Open", which fails on its
    // capital letter. The filter is still on, so nothing is applied until every value has passed.
    EXPECT_TRUE(env.mixCheck().mixFilterLikelyOnly());
    const json all = call("set_flag_filter", {{"noise", "all"}})["result"];
    EXPECT_EQ(all["noise"], "all");
    EXPECT_EQ(env.mixCheck().mixFilterNoise(), MixNoiseFilter::all);

    const std::string text = call("flags_text", {{"visibleOnly", false}})["result"]["text"];
    EXPECT_EQ(QString::fromStdString(text),
              MixIssueReport::plainText(env.mixCheck().mixIssues(), env.mixCheck().sourceFileName(),
                                        env.mixCheck().sourceDurationSeconds()));

    const QString folder = apptest::sandboxPath() + u"/command exports"_qs;
    QDir().mkpath(folder);
    const json written =
        call("export_flags", {{"path", (folder + u"/flags.JSON"_qs).toStdString()}})["result"];
    // The likelyOnly filter is still on here, yet the export counts the whole list.
    EXPECT_EQ(written["flags"], env.mixCheck().mixIssues().size());
    // From here to the end of the test this name hides the json type alias.
    QFile json(folder + u"/flags.JSON"_qs);
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    // The extension picks the format whatever its case: ".JSON" gives a JSON object.
    EXPECT_TRUE(json.readAll().startsWith("{"));

    // Something already at the path that cannot be replaced: the write's own failure counts.
    QDir().mkpath(folder + u"/taken.txt"_qs);
    const std::string message =
        failure("export_flags", {{"path", (folder + u"/taken.txt"_qs).toStdString()}});
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the message depends on the system.
    EXPECT_EQ(message.rfind("Export failed: ", 0), 0u) << message;
    EXPECT_EQ(failure("export_flags", {{"path", 5}}, -32602),
              "Bad parameters: 'path' must be a string");
}

TEST_F(MixCheckCommands, ProposeFadeAuditionApplyAndUndo) {
    scanned();
    EXPECT_EQ(failure("apply_cut"), "No proposed cut. Call propose_cut.");
    EXPECT_EQ(failure("set_cut_fade", {{"seconds", 0.1}}), "No proposed cut. Call propose_cut.");
    EXPECT_EQ(failure("audition_cut"), "No proposed cut. Call propose_cut.");
    EXPECT_EQ(failure("propose_cut", {{"flag", flagOf("beat clash")}}),
              "No autofix for this beat clash.");
    // The refused proposal for the beat clash leaves nothing behind that apply_cut could pick up.
    EXPECT_FALSE(env.mixCheck().proposedCut());

    const json cut = call("propose_cut", {{"flag", flagOf("dropout")}})["result"];
    EXPECT_EQ(cut["mode"], "cut");
    // A proposal exists, but its mode is "cut", and nudging needs a splice.
    EXPECT_EQ(failure("nudge_splice", {{"beats", 1}}, -32000),
              "No splice proposed. Call propose_splice.");
    struct Fade {
        json seconds;
        double expected;
    };
    // The fade is held between 0 and 0.5 seconds, so 2 becomes 0.5 and -1 becomes 0. A number sent
    // as a string is read as a number.
    for (const Fade& f : {Fade{2, 0.5}, Fade{-1, 0.0}, Fade{"0.25", 0.25}})
        EXPECT_EQ(call("set_cut_fade", {{"seconds", f.seconds}})["result"]["fadeSeconds"],
                  f.expected)
            << f.seconds.dump();
    // "nan" does parse as a number and is refused for not being finite, while "long" below does
    // not parse at all, hence the two texts.
    EXPECT_EQ(failure("set_cut_fade", {{"seconds", "nan"}}, -32602),
              "Bad parameters: 'seconds' must be a finite number");
    EXPECT_EQ(failure("set_cut_fade", {{"seconds", "long"}}, -32602),
              "Bad parameters: 'seconds' must be a number");
    ASSERT_TRUE(call("set_cut_fade", {{"seconds", 0.02}}).contains("result"));
    // The status answered shows the audition playing.
    const json audition = call("audition_cut");
    ASSERT_TRUE(audition.contains("result")) << audition.dump();
    EXPECT_EQ(audition["result"]["playing"], true);
    // Stopping answers the same status, now no longer playing.
    EXPECT_EQ(call("stop_preview")["result"]["playing"], false);

    // An error text left over from before does not fail a good edit.
    seedMixCheck(env).setMixScanError(u"Export failed: disk full"_qs);
    // The length before the fix, compared once after the cut and once more after the undo.
    const int64_t before = env.view().viewport().totalFrames;
    const json applied = call("apply_cut");
    ASSERT_TRUE(applied.contains("result")) << applied.dump();
    EXPECT_LT(env.view().viewport().totalFrames, before);
    EXPECT_FALSE(env.mixCheck().proposedCut());
    // Unlike cut_selection, an applied fix carries the flags along with the audio, so the list
    // stays current without a new scan.
    EXPECT_EQ(call("list_flags")["result"]["current"], true);
    ASSERT_TRUE(call("undo").contains("result"));
    EXPECT_EQ(env.view().viewport().totalFrames, before);
    // The flags of before the fix come back with the audio, current.
    EXPECT_EQ(call("list_flags")["result"]["current"], true);

    // A refusal answers at once with its reason.
    call("propose_cut", {{"flag", flagOf("loop")}});
    // The refusal below must come from the busy gate and not from a missing proposal, so one has
    // to be in place first.
    ASSERT_TRUE(env.mixCheck().proposedCut());
    {
        // The returned holder keeps the audio marked busy until the closing brace. The inner scope
        // is what frees the gate again for the commands after it.
        auto exporting = env.document().busyGate().take(AudioBusyState::exporting(0.1));
        ASSERT_TRUE(exporting);
        // Answered while the operation still holds the audio: a refusal that waited for it
        // would not come before the gate is let go below.
        EXPECT_EQ(failure("apply_cut"), BusyGate::kBusyMessage.toStdString());
    }
    EXPECT_TRUE(call("cancel_cut").contains("result"));
    EXPECT_FALSE(env.mixCheck().proposedCut());
    // No audition has been started since the last stop, and stopping again still succeeds.
    EXPECT_TRUE(call("stop_preview").contains("result"));
}

TEST_F(MixCheckCommands, SpliceNudgeAndTrimWithTheirErrors) {
    scanned();
    // One end alone does not make a range, and nothing is selected that could stand in for it.
    EXPECT_EQ(failure("propose_splice", {{"startSeconds", 33}}, -32602),
              "Bad parameters: give startSeconds / endSeconds or select a range first");
    // Both values are well formed, so this is a refusal by the command with the default code and
    // not a parameter error.
    EXPECT_EQ(failure("propose_splice", {{"startSeconds", 10}, {"endSeconds", 10.5}}),
              "No splice could be proposed here.");
    EXPECT_EQ(failure("propose_splice", {{"startSeconds", "inf"}, {"endSeconds", 40}}, -32602)
                      .find("startSeconds") != std::string::npos,
              true);
    // The ends are given the wrong way round, 39 before 33; the proposal comes back with its start
    // before its end.
    const json splice = call("propose_splice", {{"startSeconds", 39}, {"endSeconds", 33}});
    ASSERT_TRUE(splice.contains("result")) << splice.dump();
    EXPECT_LT(splice["result"]["start"].get<double>(), splice["result"]["end"].get<double>());
    // The proposal may come back in another mode than "splice", and the nudge checks hold only for
    // a splice.
    if (splice["result"]["mode"] == "splice") {
        EXPECT_EQ(failure("nudge_splice", {{"beats", "inf"}}, -32602),
                  "Bad parameters: 'beats' must be a finite number");
        // Finite and whole, but too large a count of beats; the cases around it are not finite and
        // not whole.
        EXPECT_EQ(failure("nudge_splice", {{"beats", 1e12}}, -32602),
                  "Bad parameters: 'beats' is out of range");
        EXPECT_EQ(failure("nudge_splice", {{"beats", 2.7}}, -32602),
                  "Bad parameters: 'beats' must be a whole number");
        const json nudged = call("nudge_splice", {{"beats", 3}});
        ASSERT_TRUE(nudged.contains("result")) << nudged.dump();
    }

    // The flags are there after the scan, but none of the silences reaches the start, so the value
    // "start" is accepted and the command still refuses.
    EXPECT_EQ(failure("trim_silence", {{"which", "start"}}),
              "No silence flag touches the start of the mix. Scan first.");
    EXPECT_EQ(failure("trim_silence", {{"which", "middle"}}, -32602),
              "Bad parameters: 'which' must be one of: start, end");
    EXPECT_EQ(failure("trim_silence", {{"which", 1}}, -32602),
              "Bad parameters: 'which' must be a string");
    // A silence flag at the very start (as a project file might hold) is trimmed.
    MixIssue head;
    head.kind = MixIssueKind::silence;
    // Slightly after zero on purpose: a silence that starts within a tenth of a second still
    // counts as touching the start.
    head.start = 0.05;
    head.end = 1.0;
    QList<MixIssue> flags = env.mixCheck().mixIssues();
    flags.prepend(head);
    // Replaces the whole list with a copy that has the new flag in front, so the scanned flags
    // remain.
    seedMixCheck(env).setMixIssues(flags);
    const json trim = call("trim_silence", {{"which", "start"}});
    ASSERT_TRUE(trim.contains("result")) << trim.dump() << " " << env.view().viewport().totalFrames;
    EXPECT_EQ(trim["result"]["mode"], "trim");
    EXPECT_EQ(trim["result"]["edge"], "start");
    // The trim begins at the very first frame, not at the flag's own 0.05 s, so no sliver of
    // silence is left before the cut.
    EXPECT_EQ(trim["result"]["start"], 0.0);
}

TEST_F(MixCheckCommands, StatusCountsNoiseFlags) {
    scanned();
    const int64_t all = env.mixCheck().mixIssues().size();
    call("set_flag_noise", {{"flag", flagOf("gap")}, {"noise", true}});
    const json status = call("status")["result"];
    // Status counts noise flags apart from the open ones: with one flag judged noise, the two
    // numbers add up to the full list taken before.
    EXPECT_EQ(status["flags"], all - 1);
    EXPECT_EQ(status["noiseFlags"], 1);
}
