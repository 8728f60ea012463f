// Opening while the agent asks its model, over the real application's port: the open answers
// once the audio is in, never after the model's turn, and while the turn goes on the status and
// the edits agree that nothing is locked.
#include "running_app.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using json = nlohmann::json;

namespace {

constexpr uint32_t kRate = 44100;

// A command-line model tool that never answers: it waits until the application is gone.
void writeSilentTool(const QString& path) {
    QFile tool(path);
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\nwhile kill -0 \"$PPID\" 2>/dev/null; do sleep 0.2; done\n");
    tool.close();
    tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool asking(const json& status) {
    return status["agentState"].get<std::string>().rfind("asking", 0) == 0;
}

} // namespace

TEST(OpenDuringTurn, OpensAnswerWhileTheModelIsStillAskedAndEditsRunBesideIt) {
    const QString home = apptest::sandboxPath() + u"/turn home"_qs;
    QDir(home).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(home + u"/.local/bin"_qs));
    ASSERT_TRUE(QDir().mkpath(home + u"/.config"_qs));
    writeSilentTool(home + u"/.local/bin/claude"_qs);
    e2e::RunningApp app(QString::fromUtf8(MORROWDALE_BINARY), {}, u"offscreen"_qs,
                        {{u"HOME"_qs, home},
                         {u"XDG_CONFIG_HOME"_qs, home + u"/.config"_qs},
                         {u"QUILLBARROW_LLM_PROVIDER"_qs, u"anthropic_cli"_qs}});
    ASSERT_TRUE(app.connect());
    const std::string first = apptest::writeTestWav(
        "turn first.wav", testaudio::sine(220.0, 0.4, kRate, size_t(12 * kRate)), kRate);
    const std::string second = apptest::writeTestWav(
        "turn second.wav", testaudio::sine(330.0, 0.4, kRate, size_t(9 * kRate)), kRate);

    // The first open answers although the agent's first turn never ends.
    const json opened = app.result("open_audio", {{"path", first}});
    ASSERT_EQ(opened["file"], first);
    ASSERT_TRUE(apptest::waitUntil([&] { return asking(app.result("status")); }))
        << app.result("status").dump();

    // Opening during that turn answers with the new audio.
    const json reopened = app.result("open_audio", {{"path", second}});
    EXPECT_EQ(reopened["file"], second);
    EXPECT_NEAR(reopened["durationSeconds"].get<double>(), 9.0, 1e-3);
    EXPECT_EQ(reopened["editingLocked"], false);

    // The new audio's turn runs; the status says edits are free, and an edit and its undo run.
    ASSERT_TRUE(apptest::waitUntil([&] { return asking(app.result("status")); }));
    EXPECT_EQ(app.result("status")["editingLocked"], false);
    app.result("select", {{"startSeconds", 1.0}, {"endSeconds", 3.0}});
    EXPECT_NEAR(app.result("cut_selection")["durationSeconds"].get<double>(), 7.0, 1e-3);
    EXPECT_NEAR(app.result("undo")["durationSeconds"].get<double>(), 9.0, 1e-3);
    EXPECT_TRUE(asking(app.result("status")));
    const std::string shot = std::string(E2E_OUTPUT_DIR) + "/open_during_turn.png";
    EXPECT_EQ(app.result("screenshot", {{"path", shot}})["path"], shot);
}
