// Transition repair driven over the real application's control port, as an outside client
// drives it: every repair command and the error texts clients see, on a generated mix with a
// re-rendered transition (faster, sharper, quieter) and an exact re-recording of another stretch.
#include "running_app.h"
#include "support/transition_mix.h"

#include <gtest/gtest.h>

#include <cmath>

using json = nlohmann::json;

namespace {

// Shared by makeMix and the WAV writer: were the two rates to differ, every position in seconds
// checked below would be off by their ratio.
constexpr uint32_t kRate = 44100;

// Takes the audio by value, so scaling by the gain leaves the caller's channels alone. The
// returned path is what the test sends to the application.
std::string write(const std::string& name, testaudio::PlanarChannels audio, double gain = 1.0) {
    for (auto& c : audio)
        for (float& v : c) v = static_cast<float>(v * gain);
    return apptest::writeTestWav(name, audio, kRate);
}

// A reply without an error gives its whole dump instead, so a failed comparison shows what came
// back. The contains check also covers the null that call returns when no answer arrives.
std::string messageOf(const json& reply) {
    return reply.contains("error") ? reply["error"]["message"].get<std::string>()
                                   : "no error: " + reply.dump();
}

} // namespace

// One session from start to end: each step relies on the state the steps before it left, so they
// cannot be reordered freely.
TEST(RepairSession, RepairCommandsThroughTheRealApplication) {
    e2e::RunningApp app(QString::fromUtf8(MORROWDALE_BINARY), {}, u"offscreen"_qs);
    ASSERT_TRUE(app.connect());
    const repairfixture::Mix mix = repairfixture::makeMix(kRate, 80.0, 35.0, 42.0);
    const std::string mixFile = write("e2e repair mix.wav", repairfixture::renderMix(mix));
    const std::string rerecorded =
        write("e2e rerecorded.wav",
              repairfixture::renderRecording(mix, 20.0, 65.0, 1.02, 20.0, 38.0, 40.0), 0.6);
    const std::string exact =
        write("e2e exact.wav", repairfixture::renderRecording(mix, 48.0, 70.0, 1.0, 0.0, 35, 42));

    // Before a mix is open.
    EXPECT_EQ(app.result("list_repairs"), (json{{"repairs", json::array()}}));
    // The file exists and the parameters are good, so only the lack of a mix can refuse this.
    EXPECT_EQ(messageOf(app.call("add_recording", {{"path", rerecorded}})),
              "Recording was not added (is the mix open?).");
    EXPECT_EQ(app.result("list_repairs")["repairs"].size(), 0u);
    // -32602 is JSON-RPC's code for invalid params. With no parameters given, call leaves "params"
    // out of the request altogether.
    EXPECT_EQ(app.call("add_recording")["error"]["code"], -32602);
    EXPECT_EQ(messageOf(app.call("add_recording")), "Bad parameters: 'path' is required");
    // Still no mix open, yet the file is what gets reported: the path is checked before the mix.
    EXPECT_EQ(messageOf(app.call("add_recording", {{"path", "/no/such/take.wav"}})),
              "Bad parameters: No file at /no/such/take.wav");

    app.result("open_audio", {{"path", mixFile}});
    const json added = app.result("add_recording", {{"path", rerecorded}});
    ASSERT_EQ(added["state"], "ready") << added.dump();
    // Pins the shape of a matched repair's reply: a field added or dropped fails here.
    EXPECT_EQ(added.size(), 29u);
    const std::string id = added["id"];
    EXPECT_EQ(added["file"], rerecorded);
    // The recording was rendered from 20 s of the mix, so a clipStart of 10 must give a mixStart
    // between 29.95 and 30.05.
    EXPECT_NEAR(added["mixStart"].get<double>(), 20.0 + added["clipStart"].get<double>(), 0.05);
    EXPECT_EQ(added["reviewed"], false);
    EXPECT_TRUE(added["alternateEndClip"].is_null() || added["alternateEndClip"].is_number());
    EXPECT_NE(added["summary"].get<std::string>().find(" \u2192 "), std::string::npos);
    // 65 - 20 = 45 s of mix, played 1.02 times as fast, lasts about 44.12 s.
    EXPECT_NEAR(added["recordingDuration"].get<double>(), 45.0 / 1.02, 0.01);

    // Naming a repair.
    EXPECT_EQ(messageOf(app.call("apply_repair", {{"repair", 12}})),
              "Bad parameters: 'repair' must be a string");
    EXPECT_EQ(messageOf(app.call("remove_repair", {{"repair", "nope"}})),
              "Bad parameters: No repair with id nope. Call list_repairs.");
    EXPECT_EQ(app.result("list_repairs", {})["repairs"][0]["id"], id);
    // A repair answers to its file name as well as its id. It is unreviewed already, so this
    // changes no value and only shows which repair was found.
    EXPECT_EQ(app.result("set_repair_reviewed",
                         {{"repair", "e2e rerecorded.wav"}, {"reviewed", false}})["id"],
              id);
    EXPECT_EQ(messageOf(app.call("set_repair_reviewed", {{"repair", id}})),
              "Bad parameters: 'reviewed' is required");

    // The pitch-shifted match needs the user's check of both joins first.
    const json refused = app.call("apply_repair", {{"repair", id}});
    // Not -32602 this time: the parameters are good, and it is the repair's state that refuses.
    EXPECT_EQ(refused["error"]["code"], -32000);
    const std::string tick =
        "Listen to both joins and tick \u201cChecked both joins\u201d (set_repair_reviewed) "
        "before applying: this match is not clean enough to splice unheard.";
    EXPECT_EQ(messageOf(refused), tick);
    // Applying all with nothing checked says what is missing, and changes nothing.
    const json none = app.call("apply_all_repairs");
    EXPECT_EQ(none["error"]["code"], -32000);
    EXPECT_EQ(messageOf(none), "No repair can be applied. " + tick);
    const json auditioned = app.result("audition_repair", {{"repair", id}, {"ending", true}});
    EXPECT_TRUE(auditioned.contains("repairs")) << auditioned.dump();
    // Ticked here so that the next step can show a change of options taking the tick away.
    EXPECT_EQ(app.result("set_repair_reviewed", {{"repair", id}, {"reviewed", true}})["reviewed"],
              true);

    // Options are held to their ranges; a negative hint clears it; hints where nothing matches
    // end the match failed, which is the item's state, not an error of the command.
    const json narrowed = app.result("set_repair_options", {{"repair", id},
                                                            {"fadeSeconds", 3},
                                                            {"flexible", true},
                                                            {"startHint", 0},
                                                            {"endHint", -0.5},
                                                            {"searchRadius", 0},
                                                            {"startClipHint", 0},
                                                            {"clipSearchRadius", 1000}});
    // Only a hint below zero clears: startHint 0 stays as a position, while endHint -0.5 comes
    // back null. The radii are pulled to the nearest limit, 0 up to 1 and 1000 down to 300.
    EXPECT_EQ(narrowed["reviewed"], false);
    EXPECT_EQ(narrowed["startHint"], 0.0);
    EXPECT_TRUE(narrowed["endHint"].is_null());
    EXPECT_EQ(narrowed["searchRadius"], 1.0);
    EXPECT_EQ(narrowed["clipSearchRadius"], 300.0);
    // The checks above hold in either state; these apply only if the match did fail. The 3 s fade
    // is then held to 1 s, and the reply has 12 fields fewer than the 29 of a ready repair.
    if (narrowed["state"] == "failed") {
        EXPECT_EQ(narrowed["fadeSeconds"], 1.0);
        EXPECT_EQ(narrowed.size(), 17u);
        EXPECT_FALSE(narrowed["summary"].get<std::string>().empty());
        // The repair is unreviewed too, but the missing match is named first.
        EXPECT_EQ(messageOf(app.call("apply_repair", {{"repair", id}})),
                  "This repair has no match to splice (state: failed): match it first.");
    }
    // Undoes the narrowing: -1 clears both start hints, and endHint is clear already. A ready
    // match is needed from here on, hence the assertion.
    const json rematched = app.result("set_repair_options", {{"repair", id},
                                                             {"flexible", false},
                                                             {"startHint", -1},
                                                             {"startClipHint", -1},
                                                             {"searchRadius", 20},
                                                             {"clipSearchRadius", 15},
                                                             {"matchLevel", true}});
    ASSERT_EQ(rematched["state"], "ready") << rematched.dump();
    EXPECT_TRUE(rematched["startHint"].is_null());
    // The change of options dropped the earlier tick, and applying would be refused without a new
    // one.
    app.result("set_repair_reviewed", {{"repair", id}, {"reviewed", true}});
    const json applied = app.result("apply_repair", {{"repair", id}});
    EXPECT_EQ(applied["state"], "applied") << applied.dump();
    // rfind from position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(applied["summary"].get<std::string>().rfind("Applied \u00b7 ", 0), 0u);
    EXPECT_EQ(messageOf(app.call("apply_repair", {{"repair", id}})),
              "This repair is already applied.");
    const json status = app.result("status");
    EXPECT_EQ(status["repairs"], 1);
    EXPECT_EQ(status["editingLocked"], false);
    // The row moves with the audio: undone it is ready to apply again, redone applied.
    app.result("undo");
    EXPECT_EQ(app.result("list_repairs")["repairs"][0]["state"], "ready");
    app.result("redo");
    EXPECT_EQ(app.result("list_repairs")["repairs"][0]["state"], "applied");
    // Undone once more so that apply_all_repairs has the first repair to splice as well as the
    // second.
    app.result("undo");
    EXPECT_EQ(app.result("list_repairs")["repairs"][0]["state"], "ready");

    // A second recording, then everything ready at once, then off the stack.
    const json second = app.result("add_recording", {{"path", exact}});
    ASSERT_EQ(second["state"], "ready") << second.dump();
    // With the tick set, a missing review cannot be why apply_all_repairs leaves this one out.
    app.result("set_repair_reviewed", {{"repair", second["id"]}, {"reviewed", true}});
    const json all = app.result("apply_all_repairs");
    // Asserted, not just expected, because indexing a const JSON array past its end is undefined.
    ASSERT_EQ(all["repairs"].size(), 2u);
    EXPECT_EQ(all["repairs"][1]["state"], "applied") << all.dump();
    // Nothing is left to splice: the stack comes back at once.
    EXPECT_EQ(app.result("apply_all_repairs")["repairs"].size(), 2u);
    // The reply is the list that remains, which shows that the right one of the two went.
    const json left = app.result("remove_repair", {{"repair", id}});
    ASSERT_EQ(left["repairs"].size(), 1u);
    EXPECT_EQ(left["repairs"][0]["id"], second["id"]);
    // Removal takes a file name too, and taking the last repair gives an empty list, not an error.
    EXPECT_EQ(app.result("remove_repair", {{"repair", "e2e exact.wav"}})["repairs"].size(), 0u);
}
