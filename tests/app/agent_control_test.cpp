// The agent as the control port shows it: the status's agent labels as a scripted session moves,
// and an edit sent while a step applies is refused and changes nothing.
#include "app_environment_fixture.h"
#include "control_test_client.h"

#include "agent/agent_runtime.h"

#include <gtest/gtest.h>

#include <QSemaphore>

#include <atomic>

using namespace morrowdale;
using json = nlohmann::json;

namespace {

// Both tests write their WAV at this rate, and size_t(8 * kRate) samples give the eight seconds
// that the duration check further down expects.
constexpr uint32_t kRate = 44100;

// Two steps, so that once the first is applied the plan still has one to stop at and the status
// returns to awaiting approval.
const QByteArray kOverview = R"({"narrative": "Quiet.", "recommendations": [
 {"toolID": "apply_loudness_normalize", "params": {"target_lufs": -14, "true_peak_db": -1},
  "rationale": "Level."},
 {"toolID": "finalize_session", "params": {}, "rationale": "Export."}]})";

} // namespace

// Drives the app from both sides: the control port reads the status and tries an edit, while the
// runtime is used directly to approve the step and to hold it halfway.
TEST(AgentControl, StatusFollowsTheSessionAndEditsWaitForTheStep) {
    AppEnvironment env{apptest::environment(
        {{"QUILLBARROW_MOCK_LLM", R"([{"decision": {"kind": "continue_plan"}}])"},
         {"QUILLBARROW_MOCK_SET_OVERVIEW", kOverview}},
        true)};
    auto server = apptest::startControlServer(env);
    ASSERT_TRUE(server);
    apptest::ControlClient client(server->port());
    // Gives a call up to 60 seconds for its reply.
    auto call = [&](const std::string& method, json params = json::object()) {
        return client.call(method, std::move(params), std::chrono::seconds(60));
    };
    const std::string path = apptest::writeTestWav(
        "agent-control.wav", testaudio::sine(330.0, 0.05, kRate, size_t(8 * kRate)), kRate);
    ASSERT_TRUE(call("open_audio", {{"path", path}}).contains("result"));
    // The result of open_audio does not say that the plan is ready, so the status is polled until
    // the agent asks for approval.
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return call("status")["result"]["agentState"] == "awaiting your approval"; }));

    // Hold the engine inside the tool until the edit has been answered.
    QSemaphore release;
    // Atomic because the progress handler sets it on one thread while the test polls it on
    // another. The handler has to run off the test's thread, or acquire() would block the very
    // code that releases it.
    std::atomic<bool> inside{false};
    // Copied before the handler is replaced and captured by value, so the wrapper calls the
    // original and not itself.
    const auto shown = env.runtime().applyProgressHandler;
    env.runtime().applyProgressHandler = [&, shown](double progress) {
        // exchange returns the old value, so the first progress call alone sees false and blocks;
        // later calls go straight through.
        if (!inside.exchange(true)) release.acquire();
        if (shown) shown(progress);
    };
    // Gives the cut a range to act on: had it gone through, one of the eight seconds would be
    // gone.
    call("select", {{"startSeconds", 1}, {"endSeconds", 2}});
    // Started without waiting for its end, as the step cannot finish until the semaphore is
    // released below.
    start(env.runtime().approve(std::nullopt, 0, 0, true));
    ASSERT_TRUE(apptest::waitUntil([&] { return inside.load(); }));
    const json during = call("status")["result"];
    EXPECT_EQ(during["agentState"], "applying Loudness Normalize");
    EXPECT_EQ(during["editingLocked"], true);
    // The whole error object is compared, so code and wording are both fixed.
    EXPECT_EQ(call("cut_selection")["error"],
              (json{{"code", -32000}, {"message", "Cut is locked while the agent is working"}}));
    release.release();

    // The label read the same before the approval, so it proves nothing alone; the one history
    // entry shows that the step has been applied.
    ASSERT_TRUE(apptest::waitUntil([&] {
        return call("status")["result"]["agentState"] == "awaiting your approval" &&
               env.runtime().history().size() == 1;
    }));
    // Still 8.0: a cut that had been queued and run later would leave 7.0.
    EXPECT_DOUBLE_EQ(call("status")["result"]["durationSeconds"].get<double>(), 8.0);
    EXPECT_EQ(env.runtime().activePlan()->steps[env.runtime().activePlan()->currentIndex].toolID,
              u"finalize_session"_qs);
}

// A recommended step that validation refuses is left out of the plan, and the port's status
// names it with the reason a user reads beside the plan; the steps that pass are walked.
TEST(AgentControl, StatusNamesTheRecommendedStepsLeftOut) {
    // The first step names a parameter its tool does not take, the last a tool that does not
    // exist; the middle one is valid.
    const QByteArray overview = R"({"narrative": "Muddy.", "recommendations": [
 {"toolID": "apply_high_pass", "params": {"frequency": 30}, "rationale": "Rumble."},
 {"toolID": "apply_loudness_normalize", "params": {"target_lufs": -14, "true_peak_db": -1},
  "rationale": "Level."},
 {"toolID": "apply_reverb", "params": {}, "rationale": "Space."}]})";
    // The list of decisions is empty because this test approves no step.
    AppEnvironment env{apptest::environment(
        {{"QUILLBARROW_MOCK_LLM", "[]"}, {"QUILLBARROW_MOCK_SET_OVERVIEW", overview}}, true)};
    auto server = apptest::startControlServer(env);
    ASSERT_TRUE(server);
    apptest::ControlClient client(server->port());
    auto call = [&](const std::string& method, json params = json::object()) {
        return client.call(method, std::move(params), std::chrono::seconds(60));
    };
    const std::string path = apptest::writeTestWav(
        "agent-left-out.wav", testaudio::sine(330.0, 0.05, kRate, size_t(8 * kRate)), kRate);
    ASSERT_TRUE(call("open_audio", {{"path", path}}).contains("result"));
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return call("status")["result"]["agentState"] == "awaiting your approval"; }));
    const json status = call("status")["result"];
    // Entries keep the order of the recommendations. An unknown tool has no display name to show,
    // so its ID stands in the name field too.
    EXPECT_EQ(status["agentLeftOut"], (json{{{"toolID", "apply_high_pass"},
                                             {"name", "High-pass filter"},
                                             {"reason", "unknown parameter 'frequency'"}},
                                            {{"toolID", "apply_reverb"},
                                             {"name", "apply_reverb"},
                                             {"reason", "unknown tool 'apply_reverb'"}}}))
        << status.dump();
    // Asserted before the steps are read, since activePlan() is dereferenced next.
    ASSERT_TRUE(env.runtime().activePlan());
    ASSERT_EQ(env.runtime().activePlan()->steps.size(), 1);
    EXPECT_EQ(env.runtime().activePlan()->steps[0].toolID, u"apply_loudness_normalize"_qs);
}
