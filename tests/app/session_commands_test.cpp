// The file commands over a real connection, answered from their operation's outcome: an open
// that fails keeps the mix and says why, `status` during an open still names the file whose
// audio is loaded, and the tempo is reported as soon as the track's is known.
#include "app_environment_fixture.h"
#include "control_test_client.h"
#include "host/track_analysis.h"
#include "support/event_waits.h"
#include "support/music_signals.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace morrowdale;
using json = nlohmann::json;

namespace {

constexpr uint32_t kRate = 44100;

using apptest::clickTrack;

class SessionCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = apptest::startControlServer(env);
        ASSERT_TRUE(server);
        client = std::make_unique<apptest::ControlClient>(server->port());
        other = std::make_unique<apptest::ControlClient>(server->port());
    }
    void TearDown() override { apptest::settle(env); }

    json call(const std::string& method, json params = json::object()) {
        return client->call(method, std::move(params), std::chrono::seconds(60));
    }

    AppEnvironment env{apptest::environment({}, true)};
    std::unique_ptr<ControlServer> server;
    std::unique_ptr<apptest::ControlClient> client;
    std::unique_ptr<apptest::ControlClient> other;
};

} // namespace

TEST_F(SessionCommandsTest, StatusReportsTheTrackTempoWithoutAMixCheck) {
    // Longer than the stretch a beat grid is laid for, so only the track's tempo is known.
    const json opened = call("open_audio", {{"path", clickTrack("tempo.wav", 200.0, 1)}});
    ASSERT_TRUE(opened.contains("result")) << opened.dump();
    ASSERT_TRUE(apptest::waitUntil([&] { return env.analysis().bpm() > 0.0; }));
    ASSERT_FALSE(env.view().beatGrid() && env.view().beatGrid()->valid);
    const json status = call("status")["result"];
    ASSERT_TRUE(status.contains("bpm")) << status.dump();
    EXPECT_NEAR(status["bpm"].get<double>(), 124.0, 1.0);
}

TEST_F(SessionCommandsTest, AnOpenThatFailsKeepsTheMixAndAnswersWithItsError) {
    const std::string kept = clickTrack("kept.wav", 8.0);
    ASSERT_TRUE(call("open_audio", {{"path", kept}}).contains("result"));
    call("select", {{"startSeconds", 1}, {"endSeconds", 2}});
    ASSERT_TRUE(call("cut_selection").contains("result"));
    ASSERT_TRUE(apptest::settle(env));

    const QString garbage = apptest::sandboxPath() + u"/session-garbage.wav"_qs;
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2048, 'z'));
    }
    const json failed = call("open_audio", {{"path", garbage.toStdString()}});
    ASSERT_TRUE(failed.contains("error")) << failed.dump();
    EXPECT_EQ(failed["error"]["code"], -32000);
    EXPECT_TRUE(failed["error"]["message"].get<std::string>().starts_with(
        "Could not open “session-garbage.wav”: "));

    const json status = call("status")["result"];
    EXPECT_EQ(status["file"], kept);
    EXPECT_DOUBLE_EQ(status["durationSeconds"].get<double>(), 7.0);
    EXPECT_EQ(status["agentState"], "idle");
    // The edit is still there to undo.
    EXPECT_DOUBLE_EQ(call("undo")["result"]["durationSeconds"].get<double>(), 8.0);
}

TEST_F(SessionCommandsTest, DuringAnOpenStatusNamesTheFileWhoseAudioIsLoaded) {
    const std::string first = clickTrack("first.wav", 4.0);
    ASSERT_TRUE(call("open_audio", {{"path", first}}).contains("result"));
    const std::string second = clickTrack("second-long.wav", 240.0);

    json request = {
        {"jsonrpc", "2.0"}, {"id", 99}, {"method", "open_audio"}, {"params", {{"path", second}}}};
    client->send(request.dump() + "\n");
    // Until the new audio is loaded, the other connection sees the file that is.
    bool sawOld = false;
    for (;;) {
        const json status = other->call("status")["result"];
        if (status["durationSeconds"].get<double>() == 4.0) {
            EXPECT_EQ(status["file"], first) << status.dump();
            sawOld = true;
        } else {
            EXPECT_EQ(status["file"], second) << status.dump();
            break;
        }
    }
    EXPECT_TRUE(sawOld);
    const std::optional<std::string> line = client->readLine();
    ASSERT_TRUE(line);
    const json opened = json::parse(*line);
    EXPECT_EQ(opened["result"]["file"], second) << opened.dump();
}

TEST_F(SessionCommandsTest, ANewerOpenTakesOverAndTheOlderOneIsToldSo) {
    const std::string slow = clickTrack("slow-open.wav", 240.0);
    const std::string quick = clickTrack("quick-open.wav", 3.0);
    json first = {
        {"jsonrpc", "2.0"}, {"id", 1}, {"method", "open_audio"}, {"params", {{"path", slow}}}};
    client->send(first.dump() + "\n");
    apptest::drainEvents(); // the server reads the first open and starts it
    const json opened = other->call("open_audio", {{"path", quick}}, std::chrono::seconds(60));
    ASSERT_TRUE(opened.contains("result")) << opened.dump();
    EXPECT_EQ(opened["result"]["file"], quick);
    const std::optional<std::string> line = client->readLine();
    ASSERT_TRUE(line);
    const json older = json::parse(*line);
    // Either the older open was overtaken, or it had already ended before the newer one began.
    if (older.contains("error"))
        EXPECT_EQ(older["error"]["message"], "Another file was opened before this one was loaded.");
    ASSERT_TRUE(apptest::settle(env));
    EXPECT_EQ(call("status")["result"]["file"], quick);
}

TEST_F(SessionCommandsTest, SaveAndOpenProjectAnswerFromTheirOutcome) {
    ASSERT_TRUE(call("open_audio", {{"path", clickTrack("proj.wav", 5.0)}}).contains("result"));
    const QString project = apptest::sandboxPath() + u"/outcome.mdproj"_qs;
    QFile::remove(project);
    EXPECT_EQ(call("save_project", {{"path", project.toStdString()}})["result"],
              (json{{"path", project.toStdString()}}));
    EXPECT_FALSE(env.edits().hasUnsavedEdits());
    const json failed = call("save_project", {{"path", "/nonexistent-folder/x.mdproj"}});
    EXPECT_TRUE(failed["error"]["message"].get<std::string>().starts_with("save: "))
        << failed.dump();
    const json reopened = call("open_project", {{"path", project.toStdString()}});
    ASSERT_TRUE(reopened.contains("result")) << reopened.dump();
    EXPECT_EQ(reopened["result"]["file"], project.toStdString());
    // The successful open answered the failed save's banner.
    EXPECT_FALSE(env.publisher().lastError());
}
