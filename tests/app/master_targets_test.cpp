// Masters at the user's target: a session per delivery target, driven over the control port with
// the scripted provider (target, open, status) and approved as the column approves, on generated
// club music loud enough that every target but Broadcast needs the limiter. The exported file is
// read by libebur128, not by the engine under test.
#include "app_environment_fixture.h"
#include "control_test_client.h"

#include "agent/agent_runtime.h"
#include "agent/agent_state_publisher.h"
#include "support/loud_master.h"
#include "support/toast_log.h"

#include <QFile>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QDir>

#include <algorithm>

using namespace morrowdale;
using json = nlohmann::json;

namespace {

constexpr uint32_t kRate = 44100;

struct Target {
    const char* name;
    double lufs, ceilingDb;
};

testaudio::Ebur128Reading readFile(const QString& path) {
    EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    return testaudio::ebur128ReadFile(path.toLocal8Bit().toStdString());
}

} // namespace

TEST(MasterTargets, EachTargetExportsAMasterAtItsLoudnessUnderItsCeiling) {
    const std::string track =
        apptest::writeTestWav("master-targets.wav", testaudio::loudMusic(20.0, kRate), kRate);
    for (const Target& t :
         {Target{"streaming", -14, -1}, Target{"broadcast", -23, -1}, Target{"club", -8, -0.3}}) {
        SCOPED_TRACE(t.name);
        const QString folder = apptest::sandboxPath() + u"/master-"_qs + QString::fromUtf8(t.name);
        QDir().mkpath(folder);
        const QByteArray overview = QStringLiteral(
                                        R"({"narrative": "Loud club music.", "recommendations": [
 {"toolID": "apply_loudness_normalize", "params": {"target_lufs": %1, "true_peak_db": %2},
  "rationale": "Meet the target.", "valueScore": 80},
 {"toolID": "finalize_session", "params": {"format": 0}, "rationale": "Export."}]})")
                                        .arg(t.lufs)
                                        .arg(t.ceilingDb)
                                        .toUtf8();
        AppEnvironment env{apptest::environment(
            {{"QUILLBARROW_MOCK_LLM", R"([{"decision": {"kind": "continue_plan"}}])"},
             {"QUILLBARROW_MOCK_SET_OVERVIEW", overview},
             {"QUILLBARROW_EXPORT_TARGET", (folder + u"/out.wav"_qs).toUtf8()}},
            true)};
        auto server = apptest::startControlServer(env);
        ASSERT_TRUE(server);
        apptest::ControlClient client(server->port());
        auto call = [&](const std::string& method, json params = json::object()) {
            return client.call(method, std::move(params), std::chrono::seconds(60));
        };
        ASSERT_TRUE(call("set_target", {{"target", t.name}}).contains("result"));
        ASSERT_TRUE(call("open_audio", {{"path", track}}).contains("result"));
        ASSERT_TRUE(apptest::waitUntil(
            [&] { return call("status")["result"]["agentState"] == "awaiting your approval"; }));

        QCoro::waitFor(env.runtime().approve(std::nullopt, 0, 0, true)); // the loudness step
        ASSERT_TRUE(apptest::waitUntil([&] {
            return call("status")["result"]["agentState"] == "awaiting your approval" &&
                   env.runtime().history().size() == 1;
        }));
        const auto measured = env.runtime().currentMetrics();
        ASSERT_TRUE(measured);
        EXPECT_NEAR(measured->lufsIntegrated, t.lufs, 0.3); // what the column shows
        EXPECT_LE(measured->truePeakDbtp, t.ceilingDb);

        const apptest::ToastLog toasts(env.publisher());
        QCoro::waitFor(env.runtime().approve(std::nullopt, 0, 0, true)); // finalize: export
        ASSERT_TRUE(apptest::waitUntil([&] {
            return !QDir(folder).entryList({u"*.wav"_qs}).isEmpty() &&
                   env.document().audioBusy().isIdle() &&
                   toasts.anyStartsWith(u"Export complete"_qs);
        })) << toasts.joined().toStdString();
        const auto master =
            readFile(folder + u"/"_qs + QDir(folder).entryList({u"*.wav"_qs}).front());
        EXPECT_NEAR(master.lufs, t.lufs, 0.3);
        EXPECT_LE(master.truePeakDb, t.ceilingDb);

        // The same master as MP3, decoded back: the encoder's overshoot stays under the ceiling,
        // which a hot master pays for with up to about its overshoot in loudness.
        const QString mp3 = folder + u"/out.mp3"_qs;
        const json exported = call("export_audio", {{"path", mp3.toStdString()}});
        ASSERT_TRUE(exported.contains("result")) << exported.dump();
        const auto encoded = readFile(mp3);
        EXPECT_NEAR(encoded.lufs, t.lufs, 1.5);
        EXPECT_LE(encoded.truePeakDb, t.ceilingDb);
    }
}
