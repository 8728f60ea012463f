// The mix check driven over the real application's control port, as an outside client drives
// it: scan a generated mix with planted problems, list and judge flags, propose, tune, audition
// and apply a fix, undo it, splice and trim, and export the flags.
#include "running_app.h"
#include "support/mix_signals.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using json = nlohmann::json;

namespace {

std::string firstOf(const json& flags, const std::string& kind) {
    for (const json& flag : flags)
        if (flag["kind"] == kind) return flag["id"];
    ADD_FAILURE() << "no " << kind << " in " << flags.dump();
    return {};
}

} // namespace

TEST(MixCheckSession, ScanFixUndoAndExportThroughTheRealApplication) {
    e2e::RunningApp app(QString::fromUtf8(MORROWDALE_BINARY), {}, u"offscreen"_qs);
    ASSERT_TRUE(app.connect());
    const QString folder = apptest::sandboxPath() + u"/mixcheck session"_qs;
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string mix = apptest::writeTestWav(
        "e2e planted mix.wav", testaudio::PlanarChannels{testaudio::plantedMix({})},
        testaudio::kMixRate);

    EXPECT_EQ(app.call("scan_mix")["error"]["message"], "No audio loaded.");
    app.result("open_audio", {{"path", mix}});
    const json scan = app.result("scan_mix");
    const json& flags = scan["flags"];
    ASSERT_GE(flags.size(), 5u);

    // Filters and judgements as the panel shows them.
    const json filter = app.result("set_flag_filter", {{"likelyOnly", false}, {"noise", "all"}});
    const auto dips = std::count_if(flags.begin(), flags.end(),
                                    [](const json& f) { return f["kind"] == "pitch dip"; });
    EXPECT_EQ(filter["visible"].get<size_t>() + dips, flags.size()); // pitch dips start hidden
    const std::string silence = firstOf(flags, "silence");
    EXPECT_EQ(app.result("set_flag_noise", {{"flag", silence}, {"noise", true}})["noise"], true);
    EXPECT_EQ(app.result("list_flags")["flags"].size() + 1, flags.size());
    EXPECT_EQ(
        app.result("list_flags", {{"includeNoise", true}, {"kinds", {"silence"}}})["flags"].size(),
        1u);
    EXPECT_EQ(app.call("list_flags", {{"kinds", {"gaps"}}})["error"]["code"], -32602);

    // Propose, tune, audition and apply a fix; undo it.
    EXPECT_EQ(app.call("propose_cut", {{"flag", firstOf(flags, "beat clash")}})["error"]["message"],
              "No autofix for this beat clash.");
    const json cut = app.result("propose_cut", {{"flag", firstOf(flags, "dropout")}});
    EXPECT_EQ(cut["mode"], "cut");
    EXPECT_EQ(app.result("set_cut_fade", {{"seconds", 2}})["fadeSeconds"], 0.5);
    EXPECT_EQ(app.call("set_cut_fade", {{"seconds", "inf"}})["error"]["code"], -32602);
    EXPECT_EQ(app.result("audition_cut")["playing"], true);
    const double before = app.result("status")["durationSeconds"];
    app.result("apply_cut");
    const json after = app.result("status");
    EXPECT_NEAR(after["durationSeconds"].get<double>(),
                before - (cut["end"].get<double>() - cut["start"].get<double>()), 1e-3);
    EXPECT_EQ(app.result("list_flags")["current"], true);
    EXPECT_EQ(app.call("apply_cut")["error"]["message"], "No proposed cut. Call propose_cut.");
    EXPECT_DOUBLE_EQ(app.result("undo")["durationSeconds"].get<double>(), before);
    // The undo brings back the flags and the proposal of before the fix, current.
    EXPECT_EQ(app.result("list_flags")["current"], true);
    EXPECT_EQ(app.result("status")["proposedCut"]["start"], cut["start"]);

    // A splice of a selected stretch, nudged; a trim with nothing at the edge.
    const json splice = app.result("propose_splice", {{"startSeconds", 39}, {"endSeconds", 33}});
    if (splice["mode"] == "splice")
        app.result("nudge_splice", {{"beats", 1}});
    else
        EXPECT_EQ(app.call("nudge_splice", {{"beats", 1}})["error"]["message"],
                  "No splice proposed. Call propose_splice.");
    app.result("cancel_cut");
    EXPECT_EQ(app.call("trim_silence", {{"which", "start"}})["error"]["message"],
              "No silence flag touches the start of the mix. Scan first.");

    // Exports: JSON of every flag (the undo brought the fixed dropout's flag back), the text of
    // the flags on screen.
    const size_t left = flags.size();
    const QString jsonPath = folder + u"/flags.json"_qs;
    EXPECT_EQ(app.result("export_flags", {{"path", jsonPath.toStdString()}})["flags"], left);
    QFile file(jsonPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(json::parse(file.readAll().toStdString())["flags"].size(), left);
    const std::string text = app.result("flags_text")["text"];
    EXPECT_EQ(text.rfind("Morrowdale mix check — e2e planted mix.wav — ", 0), 0u) << text;
}
