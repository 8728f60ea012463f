// The control commands driven over a real connection against the real state and engine: the
// catalogue, the status snapshot, opening, exporting, the target, positions in seconds, the
// toast and the screenshot.
#include "app_environment_fixture.h"
#include "control/control_window_host.h"
#include "control_test_client.h"
#include "playback/playback_engine.h"
#include "support/event_waits.h"
#include "support/state_access.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sndfile.h>

#include <set>

using namespace morrowdale;
using json = nlohmann::json;

namespace {

constexpr uint32_t kRate = 44100;

QString sandboxFile(const QString& name) {
    return apptest::sandboxPath() + u"/"_qs + name;
}

using apptest::toneWav;

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct SoundFile {
    int64_t frames = -1;
    int channels = 0;
    int format = 0;
};

SoundFile readSoundFile(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) return {};
    sf_close(file);
    return {info.frames, info.channels, info.format};
}

class FakeWindow : public ControlWindowHost {
  public:
    Capture captureWindowPNG() override { return capture; }
    Capture capture;
};

class ControlCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = apptest::startControlServer(env, &window);
        ASSERT_TRUE(server);
        client = std::make_unique<apptest::ControlClient>(server->port());
    }
    void TearDown() override { apptest::settle(env); }

    json call(const std::string& method, json params = json::object()) {
        return client->call(method, std::move(params), std::chrono::seconds(60));
    }
    void openTone(double seconds) {
        const json reply = call("open_audio", {{"path", toneWav("tone.wav", seconds)}});
        ASSERT_TRUE(reply.contains("result")) << reply.dump();
    }

    AppEnvironment env{apptest::environment({}, true)};
    FakeWindow window;
    std::unique_ptr<ControlServer> server;
    std::unique_ptr<apptest::ControlClient> client;
};

} // namespace

TEST_F(ControlCommandsTest, DescribeListsTheCatalogueInOrderWithClosedSchemas) {
    const json tools = call("describe")["result"];
    ASSERT_TRUE(tools.is_array());
    std::vector<std::string> names;
    for (const json& tool : tools) {
        names.push_back(tool["name"]);
        EXPECT_FALSE(tool["description"].get<std::string>().empty());
        // Keys named as this desktop names them, not with another platform's symbols.
        for (const char* symbol : {"⌫", "⌘", "⌥"})
            EXPECT_EQ(tool["description"].get<std::string>().find(symbol), std::string::npos)
                << tool["name"] << " " << symbol;
        const json& schema = tool["inputSchema"];
        EXPECT_EQ(schema["type"], "object");
        EXPECT_EQ(schema["additionalProperties"], false);
        ASSERT_TRUE(schema["required"].is_array()) << tool["name"];
        for (const json& name : schema["required"])
            EXPECT_TRUE(schema["properties"].contains(name)) << tool["name"];
        for (const auto& [key, fragment] : schema["properties"].items())
            EXPECT_TRUE(fragment.contains("type")) << tool["name"] << " " << key;
    }
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names.front(), "describe");
    EXPECT_EQ(names.back(), "toast");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

TEST_F(ControlCommandsTest, StatusHasTheBaseKeysWithoutAudioAndTheAudioKeysWithIt) {
    const json bare = call("status")["result"];
    std::set<std::string> keys;
    for (const auto& [key, value] : bare.items()) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"audioLoaded", "agentState", "editingLocked", "scanning",
                                           "scanProgress", "scanStage", "flags", "noiseFlags",
                                           "scanCurrent", "repairs", "target", "revision"}));
    EXPECT_EQ(bare["audioLoaded"], false);

    openTone(10.0);
    env.view().setSelection(WaveformSelection{3 * kRate, kRate}); // dragged right to left
    const json status = call("status")["result"];
    EXPECT_EQ(status["audioLoaded"], true);
    EXPECT_EQ(status["sampleRate"], kRate);
    EXPECT_EQ(status["channels"], 2);
    EXPECT_DOUBLE_EQ(status["durationSeconds"].get<double>(), 10.0);
    EXPECT_EQ(status["selection"], (json{{"startSeconds", 1.0}, {"endSeconds", 3.0}}));
    EXPECT_TRUE(status["viewport"].contains("framesPerPixel"));
    EXPECT_TRUE(status.contains("file"));
    env.view().setSelection(WaveformSelection{kRate, kRate}); // empty: not reported
    seed(env).setSourceURL(std::nullopt);
    const json later = call("status")["result"];
    EXPECT_FALSE(later.contains("selection"));
    EXPECT_FALSE(later.contains("file"));
    EXPECT_TRUE(later.contains("playheadSeconds"));
}

TEST_F(ControlCommandsTest, OpenAudioWaitsForThisFileAndReportsFailures) {
    const std::string missing = "/no/such/file.wav";
    EXPECT_EQ(call("open_audio", {{"path", missing}})["error"],
              (json{{"code", -32602}, {"message", "Bad parameters: No file at " + missing}}));

    // A relative path is taken from the current directory.
    toneWav("first.wav", 4.0);
    const std::string second = toneWav("second.wav", 6.0);
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QFileInfo(QString::fromStdString(second)).absolutePath());
    const json first = call("open_audio", {{"path", "first.wav"}});
    QDir::setCurrent(previous);
    ASSERT_TRUE(first.contains("result")) << first.dump();
    EXPECT_DOUBLE_EQ(first["result"]["durationSeconds"].get<double>(), 4.0);
    // The open answers once the audio is in; the agent may still be measuring it.
    const std::string agentState = first["result"]["agentState"].get<std::string>();
    EXPECT_TRUE(agentState == "idle" || agentState == "analyzing") << agentState;

    // With a mix open, the reply describes the newly opened file, not the one before.
    const json opened = call("open_audio", {{"path", second}});
    EXPECT_DOUBLE_EQ(opened["result"]["durationSeconds"].get<double>(), 6.0);
    EXPECT_EQ(opened["result"]["file"], second);

    // A file that does not decode fails at once with the application's message.
    const QString corrupt = sandboxFile(u"corrupt.wav"_qs);
    writeFile(corrupt, QByteArray("RIFF\x10\x00\x00\x00WAVEnonsense-bytes", 26));
    const json failed = call("open_audio", {{"path", corrupt.toStdString()}});
    ASSERT_TRUE(failed.contains("error")) << failed.dump();
    EXPECT_EQ(failed["error"]["code"], -32000);
    EXPECT_TRUE(
        failed["error"]["message"].get<std::string>().starts_with("Could not open “corrupt.wav”: "))
        << failed.dump();
}

TEST_F(ControlCommandsTest, PositionsInSecondsBecomeClampedFramesAndBadNumbersAreRefused) {
    EXPECT_EQ(call("play")["result"]["audioLoaded"], false); // nothing to play, no error
    EXPECT_EQ(call("select")["result"]["audioLoaded"], false);
    EXPECT_EQ(call("select", {{"startSeconds", 1}, {"endSeconds", 2}})["error"]["code"], -32000);
    openTone(20.0);
    struct Case {
        json seconds;
        double cursor; // -1: refused with -32602
    };
    const Case cases[] = {
        {1.00001, 1.0}, {-5, 0.0},   {99, 20.0},    {"2.5", 2.5}, {"nan", -1},
        {"inf", -1},    {1e300, -1}, {nullptr, -1}, {"1 ", -1},
    };
    for (const Case& c : cases) {
        const json reply = call("seek", {{"seconds", c.seconds}});
        if (c.cursor < 0) {
            EXPECT_EQ(reply["error"]["code"], -32602) << c.seconds.dump();
            EXPECT_NE(reply["error"]["message"].get<std::string>().find("'seconds'"),
                      std::string::npos);
            continue;
        }
        ASSERT_TRUE(reply.contains("result")) << reply.dump();
        EXPECT_DOUBLE_EQ(reply["result"]["cursorSeconds"].get<double>(), c.cursor);
        EXPECT_DOUBLE_EQ(reply["result"]["playheadSeconds"].get<double>(), c.cursor);
    }
    const json selected = call("select", {{"startSeconds", 30}, {"endSeconds", "10"}});
    EXPECT_EQ(selected["result"]["selection"],
              (json{{"startSeconds", 10.0}, {"endSeconds", 20.0}}));
    EXPECT_EQ(env.view().selection(), (WaveformSelection{10 * kRate, 20 * kRate}));
    EXPECT_FALSE(call("select", {{"startSeconds", 3}})["result"].contains("selection"));

    const json playing = call("play", {{"fromSeconds", "12.5"}});
    EXPECT_EQ(playing["result"]["playing"], true);
    EXPECT_NEAR(playing["result"]["playheadSeconds"].get<double>(), 12.5, 0.05);
    EXPECT_EQ(call("pause")["result"]["playing"], false);
    // An unreadable optional start is refused; a null one counts as not given and play goes on
    // from the playhead.
    EXPECT_EQ(call("play", {{"fromSeconds", "soon"}})["error"]["message"],
              "Bad parameters: 'fromSeconds' must be a number");
    const json resumed = call("play", {{"fromSeconds", nullptr}});
    EXPECT_EQ(resumed["result"]["playing"], true);
    EXPECT_GE(resumed["result"]["playheadSeconds"].get<double>(), 12.5);
    call("pause");
}

TEST_F(ControlCommandsTest, ExportAwaitsItsOwnWriteAndReportsItsOutcome) {
    // Without audio the export fails at once with the application's message, not a timeout.
    const json empty = call("export_audio", {{"path", sandboxFile(u"none.wav"_qs).toStdString()}});
    ASSERT_TRUE(empty.contains("error")) << empty.dump();
    EXPECT_EQ(empty["error"]["code"], -32000);
    EXPECT_TRUE(empty["error"]["message"].get<std::string>().starts_with("export: "));

    openTone(8.0);
    // An old file at the path is not taken for the new export.
    const QString wav = sandboxFile(u"mix.wav"_qs);
    writeFile(wav, "old");
    const json whole = call("export_audio", {{"path", wav.toStdString()}});
    EXPECT_EQ(whole["result"], (json{{"path", wav.toStdString()}, {"format", "WAV"}}));
    const SoundFile written = readSoundFile(wav);
    EXPECT_EQ(written.frames, 8 * int64_t{kRate});
    EXPECT_EQ(written.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);

    // selectionOnly exports the selection, whichever way it was dragged.
    env.view().setSelection(WaveformSelection{3 * kRate, kRate});
    const QString part = sandboxFile(u"part.wav"_qs);
    call("export_audio", {{"path", part.toStdString()}, {"selectionOnly", 1}});
    EXPECT_EQ(readSoundFile(part).frames, 2 * int64_t{kRate});

    // The extension picks MP3 in any case; the format parameter overrides it.
    EXPECT_EQ(call("export_audio",
                   {{"path", sandboxFile(u"loud.MP3"_qs).toStdString()}})["result"]["format"],
              "MP3");
    EXPECT_EQ(call("export_audio", {{"path", sandboxFile(u"x.mp3"_qs).toStdString()},
                                    {"format", "wav"}})["result"]["format"],
              "WAV");

    // A folder that is not there is named in the user's words; the writer's call is not.
    const QString lost = sandboxFile(u"no-such-folder"_qs);
    const json missing = call("export_audio", {{"path", (lost + u"/mix.mp3"_qs).toStdString()}});
    EXPECT_EQ(missing["error"]["message"],
              (u"export: the folder “"_qs + lost + u"” does not exist"_qs).toStdString());

    // While another audio operation runs the export is refused at once.
    std::optional<Outcome<BusyGate::Hold>> edit(
        env.document().busyGate().take(AudioBusyState::applying(u"Cutting selection…"_qs)));
    const json refused =
        call("export_audio", {{"path", sandboxFile(u"busy.wav"_qs).toStdString()}});
    EXPECT_EQ(refused["error"],
              (json{{"code", -32000}, {"message", BusyGate::kBusyMessage.toStdString()}}));
    EXPECT_FALSE(QFile::exists(sandboxFile(u"busy.wav"_qs)));
    edit.reset();
}

TEST_F(ControlCommandsTest, SetTargetPresetsSetBothNumbersAndCustomKeepsThoseInEffect) {
    env.agentChoices().setGoal(AgentGoal{AgentGoal::Target::streaming, -9.0, -1.0, u"warm"_qs});
    EXPECT_EQ(call("set_target", {{"target", "club"}})["result"]["target"], "club");
    EXPECT_EQ(env.agentChoices().goal(),
              (AgentGoal{AgentGoal::Target::club, -8.0, -0.3, u"warm"_qs}));
    call("set_target", {{"target", "streaming"}});
    EXPECT_EQ(env.agentChoices().goal(),
              (AgentGoal{AgentGoal::Target::streaming, -14.0, -1.0, u"warm"_qs}));
    call("set_target", {{"target", "custom"}});
    EXPECT_EQ(env.agentChoices().goal(),
              (AgentGoal{AgentGoal::Target::custom, -14.0, -1.0, u"warm"_qs}));
    for (const json& bad : {json("Club"), json(3), json(nullptr)})
        EXPECT_EQ(call("set_target", {{"target", bad}})["error"]["code"], -32602) << bad.dump();
    EXPECT_EQ(env.agentChoices().goal().target, AgentGoal::Target::custom);
}

TEST_F(ControlCommandsTest, ParametersOutsideTheirSchemaAreRefusedNamingWhatIsAllowed) {
    openTone(2.0);
    struct Case {
        const char* method;
        json params;
        const char* message; // after "Bad parameters: "
    };
    const std::string wav = sandboxFile(u"never.wav"_qs).toStdString();
    const Case cases[] = {
        {"export_audio", {{"path", wav}, {"format", ""}}, "'format' must be one of: wav, mp3"},
        {"export_audio", {{"path", wav}, {"format", "MP3"}}, "'format' must be one of: wav, mp3"},
        {"export_audio", {{"path", wav}, {"format", 1e308}}, "'format' must be a string"},
        {"export_audio", {{"path", wav}, {"format", json::object()}}, "'format' must be a string"},
        {"export_audio",
         {{"path", wav}, {"selectionOnly", "yes"}},
         "'selectionOnly' must be true or false"},
        {"export_audio", {{"path", nullptr}}, "'path' must be a string"},
        {"trim_silence", {{"which", "middle"}}, "'which' must be one of: start, end"},
        {"set_target", {{"target", "Club"}}, "unknown target"},
        {"nudge_splice", {{"beats", 2.5}}, "'beats' must be a whole number"},
        {"seek", {{"seconds", "1e999"}}, "'seconds' must be a finite number"},
        {"list_flags", {{"kinds", {"dropout", 3}}}, "'kinds[1]' must be a string"},
        {"list_flags", {{"kinds", "dropout"}}, "'kinds' must be an array"},
        {"studio_open", {{"spec", "{}"}}, "'spec' must be an object"},
        {"studio_listen", {{"deck", "c"}}, "deck must be a, b, or mix"},
        {"studio_timeline",
         {{"stage", "middle"}},
         "'stage' must be one of: entry, swap, exit, all"},
        // A key the command does not take is named, before a required one it misses.
        {"open_audio", {{"pth", wav}}, "'pth' is not a parameter; this command takes: path"},
        {"status", {{"verbose", true}}, "'verbose' is not a parameter; this command takes none"},
    };
    for (const Case& c : cases) {
        const json reply = call(c.method, c.params);
        EXPECT_EQ(reply["error"]["code"], -32602) << c.method << " " << c.params.dump();
        EXPECT_EQ(reply["error"]["message"], std::string("Bad parameters: ") + c.message)
            << c.method << " " << c.params.dump();
    }
    EXPECT_FALSE(QFile::exists(sandboxFile(u"never.wav"_qs)));
    // A value the schema allows still reaches the command.
    const json written =
        call("export_audio", {{"path", wav}, {"format", "wav"}, {"selectionOnly", false}});
    EXPECT_EQ(written["result"]["format"], "WAV") << written.dump();
}

TEST_F(ControlCommandsTest, ToastReplacesTheLastAndClearsAfterTwoSeconds) {
    EXPECT_EQ(call("toast", {{"message", "first"}})["result"], (json{{"ok", true}}));
    apptest::waitForTimer(std::chrono::milliseconds(1500));
    call("toast", {{"message", "second"}});
    EXPECT_EQ(env.publisher().toast(), std::optional<QString>(u"second"_qs));
    EXPECT_FALSE(env.publisher().toastIsSuccess());
    // 2.5 s after the first on the toasts' own timers, before the second's two seconds are up.
    std::optional<QString> shown;
    apptest::waitForTimer(std::chrono::milliseconds(1000),
                          [&] { shown = env.publisher().toast(); });
    EXPECT_EQ(shown, std::optional<QString>(u"second"_qs));
    EXPECT_TRUE(apptest::waitUntil([&] { return !env.publisher().toast(); }));
    EXPECT_EQ(call("toast", {{"message", ""}})["result"], (json{{"ok", true}}));
    // A megabyte of text is refused before it reaches the window; the longest allowed shows.
    EXPECT_EQ(call("toast", {{"message", std::string(1 << 20, 'x')}})["error"]["message"],
              "Bad parameters: 'message' is longer than the 4096 characters a toast shows");
    EXPECT_EQ(call("toast", {{"message", std::string(4096, 'x')}})["result"], (json{{"ok", true}}));
    EXPECT_EQ(env.publisher().toast()->size(), 4096);
    // A right-to-left override (a file name's, say) cannot turn the text around.
    call("toast", {{"message", "Saved \u202Ecod.exe.wav to Documents."}});
    EXPECT_EQ(env.publisher().toast(), u"Saved \uFFFDcod.exe.wav to Documents."_qs);
}

TEST_F(ControlCommandsTest, ScreenshotWritesTheWindowsPngOrLeavesTheFileAlone) {
    window.capture = {QByteArray("\x89PNG\r\n\x1a\nfake"), QString()};
    const QString path = sandboxFile(u"shot.png"_qs);
    EXPECT_EQ(call("screenshot", {{"path", path.toStdString()}})["result"],
              (json{{"path", path.toStdString()}}));
    QFile shot(path);
    ASSERT_TRUE(shot.open(QIODevice::ReadOnly));
    EXPECT_EQ(shot.readAll(), window.capture.png);

    const json missingFolder =
        call("screenshot", {{"path", sandboxFile(u"no-folder/shot.png"_qs).toStdString()}});
    EXPECT_EQ(missingFolder["error"]["code"], -32000);
    EXPECT_FALSE(QFile::exists(sandboxFile(u"no-folder/shot.png"_qs)));

    window.capture = {QByteArray(), u"No visible window."_qs};
    EXPECT_EQ(call("screenshot", {{"path", path.toStdString()}})["error"],
              (json{{"code", -32000}, {"message", "No visible window."}}));
    shot.seek(0);
    EXPECT_EQ(shot.readAll(), QByteArray("\x89PNG\r\n\x1a\nfake")); // untouched
}

TEST_F(ControlCommandsTest, EditsWaitForTheirWorkAndRefusalsAnswerAtOnce) {
    openTone(10.0);
    // Nothing to do: success at once, nothing changed; an undo or redo with nothing to undo
    // or redo says so.
    for (const char* command : {"cut_selection", "delete_selection", "paste"})
        EXPECT_DOUBLE_EQ(call(command)["result"]["durationSeconds"].get<double>(), 10.0) << command;
    EXPECT_EQ(call("undo")["error"], (json{{"code", -32000}, {"message", "Nothing to undo."}}));
    EXPECT_EQ(call("redo")["error"], (json{{"code", -32000}, {"message", "Nothing to redo."}}));
    EXPECT_EQ(call("status")["result"]["editingLocked"], false);

    call("select", {{"startSeconds", 2}, {"endSeconds", 4}});
    const json cut = call("cut_selection")["result"];
    EXPECT_DOUBLE_EQ(cut["durationSeconds"].get<double>(), 8.0);
    // The cut's own hold has ended when it answers; the agent may still be measuring the opened
    // track beside it, which locks no edit.
    EXPECT_TRUE(env.document().busyGate().admitsUserOperation());
    EXPECT_FALSE(env.document().audioBusy().isApplying());
    call("seek", {{"seconds", 0}});
    EXPECT_DOUBLE_EQ(call("paste")["result"]["durationSeconds"].get<double>(), 10.0);
    EXPECT_DOUBLE_EQ(call("undo")["result"]["durationSeconds"].get<double>(), 8.0);
    EXPECT_DOUBLE_EQ(call("undo")["result"]["durationSeconds"].get<double>(), 10.0);
    EXPECT_DOUBLE_EQ(call("redo")["result"]["durationSeconds"].get<double>(), 8.0);

    // Refusals carry the application's reason and change nothing.
    call("select", {{"startSeconds", 1}, {"endSeconds", 2}});
    env.publisher().setState(agent_state::ApplyingTool{1, u"trim_gain"_qs});
    EXPECT_EQ(call("cut_selection")["error"],
              (json{{"code", -32000}, {"message", "Cut is locked while the agent is working"}}));
    EXPECT_EQ(call("status")["result"]["editingLocked"], true);
    env.publisher().setState(agent_state::Idle{});
    std::optional<Outcome<BusyGate::Hold>> exporting(
        env.document().busyGate().take(AudioBusyState::exporting(0.5)));
    EXPECT_EQ(call("delete_selection")["error"]["message"], BusyGate::kBusyMessage.toStdString());
    // The status says so while the export refuses edits.
    EXPECT_EQ(call("status")["result"]["editingLocked"], true);
    exporting.reset();
    EXPECT_EQ(call("status")["result"]["editingLocked"], false);
    EXPECT_DOUBLE_EQ(call("status")["result"]["durationSeconds"].get<double>(), 8.0);
}

// "editingLocked" says what an edit would meet: locked while the agent changes the audio or a
// repair is spliced in, free while it measures the track or asks for or refreshes a plan (edits
// run then), so the status never disagrees with the edits themselves.
TEST_F(ControlCommandsTest, StatusLocksEditingExactlyWhenEditsAreRefused) {
    using namespace agent_state;
    openTone(2.0);
    const struct {
        const char* what;
        AgentState state;
        bool locked;
    } cases[] = {
        {"idle", Idle{}, false},
        {"asking for a first plan", RequestingPlan{1}, false},
        {"measuring the baseline", AnalyzingBaseline{}, false},
        {"a step committed (refreshing the plan)", StepCommitted{}, false},
        {"applying a tool", ApplyingTool{1, u"trim_gain"_qs}, true},
        {"rolling back", RollingBack{1}, true},
        {"waiting for approval", WaitingUserApproval{}, false},
    };
    call("select", {{"startSeconds", 0.5}, {"endSeconds", 0.6}});
    for (const auto& c : cases) {
        env.publisher().setState(c.state);
        EXPECT_EQ(call("status")["result"]["editingLocked"], c.locked) << c.what;
        // A cut is refused exactly when the status says edits are locked.
        const json cut = call("cut_selection");
        EXPECT_EQ(cut.contains("error"), c.locked) << c.what << cut.dump();
        if (!c.locked) EXPECT_EQ(call("undo").contains("error"), false) << c.what;
    }
    env.publisher().setState(Idle{});
    env.document().busyGate().setRepairSplicing(true);
    EXPECT_EQ(call("status")["result"]["editingLocked"], true) << "a repair splice";
    env.document().busyGate().setRepairSplicing(false);
    EXPECT_EQ(call("status")["result"]["editingLocked"], false);
}

// A turn in progress names the model it asks, the selected one, not always Claude.
TEST_F(ControlCommandsTest, StatusNamesTheModelATurnAsks) {
    const struct {
        const char* provider;
        const char* label;
    } cases[] = {{"anthropic_cli", "asking Claude (turn 3)"},
                 {"anthropic_api", "asking Claude (turn 3)"},
                 {"openai_cli", "asking Codex (turn 3)"},
                 {"google_cli", "asking Gemini (turn 3)"}};
    env.publisher().setState(agent_state::RequestingPlan{3});
    for (const auto& c : cases) {
        qputenv("QUILLBARROW_LLM_PROVIDER", c.provider);
        EXPECT_EQ(call("status")["result"]["agentState"], c.label) << c.provider;
    }
    qunsetenv("QUILLBARROW_LLM_PROVIDER");
    env.publisher().setState(agent_state::Idle{});
}

TEST_F(ControlCommandsTest, ZoomShowsTheRangeOrFitsTheMix) {
    openTone(60.0);
    const json zoomed = call("zoom", {{"startSeconds", 30}, {"endSeconds", 20}})["result"];
    const double start = zoomed["viewport"]["startSeconds"];
    const double end = zoomed["viewport"]["endSeconds"];
    EXPECT_LE(start, 20.0);
    EXPECT_GE(end, 30.0);
    EXPECT_LT(end - start, 30.0);
    const int64_t token = env.view().fitToken();
    const json fitted = call("zoom", {{"startSeconds", 30}})["result"];
    EXPECT_EQ(env.view().fitToken(), token + 1);
    EXPECT_DOUBLE_EQ(fitted["viewport"]["startSeconds"].get<double>(), 0.0);
}

TEST_F(ControlCommandsTest, ProjectsSaveAndOpenAnswerWithTheirOwnOutcome) {
    openTone(6.0);
    // An old file at the path is replaced, and the reply comes only once the save has ended.
    const QString project = sandboxFile(u"session.mdproj"_qs);
    writeFile(project, "old");
    EXPECT_EQ(call("save_project", {{"path", project.toStdString()}})["result"],
              (json{{"path", project.toStdString()}}));
    EXPECT_GT(QFileInfo(project).size(), 6 * int64_t{kRate} * 2 * 4);

    call("select", {{"startSeconds", 0}, {"endSeconds", 2}});
    EXPECT_DOUBLE_EQ(call("cut_selection")["result"]["durationSeconds"].get<double>(), 4.0);
    const json reopened = call("open_project", {{"path", project.toStdString()}});
    ASSERT_TRUE(reopened.contains("result")) << reopened.dump();
    EXPECT_DOUBLE_EQ(reopened["result"]["durationSeconds"].get<double>(), 6.0);

    // A missing project fails with the application's message instead of a timeout.
    const json missing =
        call("open_project", {{"path", sandboxFile(u"missing.mdproj"_qs).toStdString()}});
    EXPECT_EQ(missing["error"]["code"], -32000) << missing.dump();
    EXPECT_TRUE(missing["error"]["message"].get<std::string>().starts_with("open: "));

    {
        const auto exporting = env.document().busyGate().take(AudioBusyState::exporting(0.1));
        ASSERT_TRUE(exporting);
        EXPECT_EQ(
            call("save_project",
                 {{"path", sandboxFile(u"busy.mdproj"_qs).toStdString()}})["error"]["message"],
            BusyGate::kBusyMessage.toStdString());
    }
}

// Choosing a stage brings it into the lanes at the zoom they have (a stage already in view leaves
// them where they are); zoomSelection still fits the stage.
TEST_F(ControlCommandsTest, StudioStageBringsItsRangeIntoView) {
    json at = call("studio_timeline", {{"zoom", 8}, {"startSeconds", 0}})["result"];
    ASSERT_TRUE(at.is_object());
    const double zoom = at["zoom"], end = at["end"];
    const double visible = end / zoom;
    at = call("studio_timeline", {{"stage", "swap"}})["result"];
    const double from = at["fromSeconds"], to = at["toSeconds"];
    ASSERT_GT(from, visible); // out of view before
    EXPECT_EQ(at["zoom"], zoom);
    EXPECT_LE(at["startSeconds"].get<double>(), from);
    EXPECT_GE(at["startSeconds"].get<double>() + visible, std::min(to, from + visible));
    const double shownStart = at["startSeconds"];
    at = call("studio_timeline", {{"stage", "swap"}})["result"];
    EXPECT_EQ(at["startSeconds"], shownStart);
    at = call("studio_timeline", {{"stage", "entry"}, {"zoomSelection", true}})["result"];
    EXPECT_LE(at["startSeconds"].get<double>(), at["fromSeconds"].get<double>());
}
