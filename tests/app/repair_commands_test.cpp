// The repair commands over a real control connection while editing is locked (a splice or the
// agent holds the audio): each refusal answers at once with its text, and nothing is waited for.
#include "app_environment_fixture.h"
#include "control_test_client.h"
#include "loaded_audio.h"
#include "repair/repair_session.h"
#include "support/transition_mix.h"

#include <gtest/gtest.h>

using namespace morrowdale;
using json = nlohmann::json;

namespace {

constexpr uint32_t kRate = 44100;

const repairfixture::Mix& mix() {
    static const repairfixture::Mix m = repairfixture::makeMix(kRate, 80.0, 35.0, 42.0);
    return m;
}

class RepairCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        env.view().setWaveformCanvasWidth(1000.0);
        server = apptest::startControlServer(env);
        ASSERT_TRUE(server);
        client = std::make_unique<apptest::ControlClient>(server->port());
        static const std::string mixFile =
            apptest::writeTestWav("locked mix.wav", repairfixture::renderMix(mix()), kRate);
        ASSERT_TRUE(apptest::openAndSettle(env, mixFile));
    }
    void TearDown() override { apptest::settle(env); }

    json call(const std::string& method, json params = json::object()) {
        return client->call(method, std::move(params), std::chrono::seconds(120));
    }

    AppEnvironment env{apptest::environment()};
    std::unique_ptr<ControlServer> server;
    std::unique_ptr<apptest::ControlClient> client;
};

} // namespace

TEST_F(RepairCommands, LockedEditingIsRefusedAtOnce) {
    static const std::string take = apptest::writeTestWav(
        "locked take.wav", repairfixture::renderRecording(mix(), 48.0, 70.0, 1.0, 0.0, 35, 42),
        kRate);
    const json ready = call("add_recording", {{"path", take}});
    ASSERT_EQ(ready["result"]["state"], "ready") << ready.dump();
    const std::string id = ready["result"]["id"];

    // Each refusal is answered while the transition still applies: one that waited for it would
    // not come at all, as nothing below ends the applying before the calls return.
    env.audition().setTransitionApplying(true);
    struct Case {
        const char* method;
        json params;
        std::string message;
    };
    const std::string busy = BusyGate::kBusyMessage.toStdString();
    for (const Case& c : {Case{"add_recording", {{"path", take}}, busy},
                          Case{"set_repair_options", {{"repair", id}}, busy},
                          Case{"apply_repair", {{"repair", id}}, busy},
                          Case{"apply_all_repairs", json::object(), busy}}) {
        const json reply = call(c.method, c.params);
        ASSERT_TRUE(reply.contains("error")) << c.method << ": " << reply.dump();
        EXPECT_EQ(reply["error"]["code"], -32000) << c.method;
        EXPECT_EQ(reply["error"]["message"], c.message) << c.method;
    }
    // The refused recording stays on the stack, queued; the ready one keeps its match.
    const json stack = call("list_repairs")["result"]["repairs"];
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack[0]["state"], "ready");
    EXPECT_EQ(stack[1]["state"], "queued");
    EXPECT_EQ(stack[1]["summary"], "Queued");
    EXPECT_EQ(stack[1].size(), 17u);
    env.audition().setTransitionApplying(false);

    // Unlocked, the queued one is matched on request.
    const json rematched = call("set_repair_options", {{"repair", stack[1]["id"]}});
    EXPECT_EQ(rematched["result"]["state"], "ready") << rematched.dump();
}
