// The Transition Studio driven over the real application's control port: analyse two generated
// decks, open the studio with transition settings, steer the timeline, render, listen, stop, and
// hand a rendering to the repairs, with every refusal's text as a client reads it. A render takes
// a while, so each test renders only what it is about.
#include "running_app.h"
#include "support/studio_decks.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>

using json = nlohmann::json;

namespace {

constexpr uint32_t kRate = 44100;

std::string errorText(const json& reply) {
    return reply["error"].value("message", std::string());
}

const double kBeat = 60.0 / 125.0;

// The two generated decks, written once per process.
struct Decks {
    std::string a, b;
};

const Decks& decks() {
    static const Decks made{
        apptest::writeTestWav("e2e studio A.wav",
                              testaudio::studioDeck({124.0, 220.0, true, 50.0, 70.0, kRate}),
                              kRate),
        apptest::writeTestWav("e2e studio B.wav",
                              testaudio::studioDeck({126.0, 196.0, false, 90.0, 70.0, kRate}),
                              kRate)};
    return made;
}

// The transition the tests open: A leaves at its fifth phrase from the end, B enters at its
// second, at 125 BPM, with a fade-in curve beyond the slider's range.
json transitionSpec(const json& measuredA, const json& measuredB) {
    const json phrasesA = measuredA["phraseStarts"];
    return {
        {"bpm", 125},
        {"a", {{"file", decks().a}, {"outPhraseStart", phrasesA[phrasesA.size() - 5]}, {"bpm", 0}}},
        {"b", {{"file", decks().b}, {"inPhraseStart", measuredB["phraseStarts"][1]}, {"bpm", 0}}},
        {"inCurve", {{"shape", "linear"}, {"phrases", 2}, {"toPercent", 150}}}};
}

// Analyses both decks and opens the studio on the transition; the spec opened.
json openStudio(e2e::RunningApp& app) {
    const json spec = transitionSpec(app.result("studio_analyze", {{"path", decks().a}}),
                                     app.result("studio_analyze", {{"path", decks().b}}));
    app.result("studio_open", {{"spec", spec}});
    return spec;
}

// The spec the render tests render: the curve back in range, B placed by hand.
json renderSpec(json spec) {
    spec["inCurve"]["toPercent"] = 90;
    spec["autoAlign"] = false;
    spec["bShiftSeconds"] = 0.125;
    return spec;
}

} // namespace

TEST(StudioSession, AnalyseOpenAndSteerTheTimeline) {
    e2e::RunningApp app(QString::fromUtf8(MORROWDALE_BINARY), {}, u"offscreen"_qs);
    ASSERT_TRUE(app.connect());
    const std::string& a = decks().a;
    const std::string& b = decks().b;

    // studio_analyze measures and stores nothing.
    const json measuredA = app.result("studio_analyze", {{"path", a}});
    EXPECT_EQ(measuredA["path"], a);
    EXPECT_NEAR(measuredA["bpm"].get<double>(), 124.0, 0.5);
    EXPECT_EQ(measuredA["key"], "Am");
    EXPECT_EQ(measuredA["sampleRate"], kRate);
    EXPECT_EQ(measuredA["channels"], 2);
    EXPECT_NEAR(measuredA["durationSeconds"].get<double>(), 70.0, 0.01);
    ASSERT_GE(measuredA["phraseStarts"].size(), 6u);
    const json measuredB = app.result("studio_analyze", {{"path", b}});
    EXPECT_EQ(measuredB["key"], "G");
    EXPECT_EQ(app.result("studio_timeline")["aKicks"], 0);
    EXPECT_EQ(errorText(app.call("studio_analyze", {{"path", 7}})),
              "Bad parameters: 'path' must be a string");
    EXPECT_EQ(errorText(app.call("studio_analyze")), "Bad parameters: 'path' is required");
    EXPECT_FALSE(errorText(app.call("studio_analyze", {{"path", "/no/such/file.wav"}})).empty());

    // studio_open with transition settings analyses both decks and shows the sheet.
    const json spec = transitionSpec(measuredA, measuredB);
    const json opened = app.result("studio_open", {{"spec", spec}});
    EXPECT_EQ(opened["audioLoaded"], false);
    json report = app.result("studio_timeline");
    EXPECT_GT(report["aKicks"].get<int>(), 50);
    EXPECT_GT(report["bKicks"].get<int>(), 50);
    EXPECT_EQ(report["spec"]["inCurve"]["toPercent"], 150); // kept beyond the slider's range
    EXPECT_EQ(report["spec"]["aStartSeconds"], -1);
    EXPECT_EQ(report["autoAlign"], true);
    EXPECT_EQ(report["renderCurrent"], false);
    EXPECT_NEAR(report["bEnter"].get<double>(), 32 * kBeat, 1e-9);
    EXPECT_NEAR(report["swap"].get<double>(), 64 * kBeat, 1e-9);
    EXPECT_NEAR(report["end"].get<double>(), (64 + 1 + 32 + 32) * kBeat, 1e-9);
    EXPECT_EQ(errorText(app.call("studio_open", {{"spec", {{"bpm", 1e12}}}})),
              "Bad parameters: spec.bpm must be a finite tempo of at most 1000 BPM");

    // studio_timeline: its clamps, in their order.
    report = app.result("studio_timeline", {{"fromSeconds", -5}});
    EXPECT_EQ(report["fromSeconds"], 0.0);
    const double end = report["end"];
    report = app.result("studio_timeline", {{"fromSeconds", 10}, {"toSeconds", 20}, {"zoom", 0.5}});
    EXPECT_EQ(report["toSeconds"], 20.0);
    EXPECT_EQ(report["zoom"], 1.0);
    report = app.result("studio_timeline", {{"zoom", 1e9}, {"startSeconds", 1e6}});
    EXPECT_NEAR(report["zoom"].get<double>(), end / (2 * kBeat), 1e-9);
    EXPECT_NEAR(report["startSeconds"].get<double>(), end - 2 * kBeat, 1e-6);
    report = app.result("studio_timeline", {{"toSeconds", 5}}); // before the cursor: ignored
    EXPECT_EQ(report["toSeconds"], 20.0);
    report = app.result("studio_timeline", {{"stage", "swap"}, {"zoomSelection", true}});
    EXPECT_NEAR(report["fromSeconds"].get<double>(), 64 * kBeat - 8 * kBeat, 1e-9);
    EXPECT_EQ(errorText(app.call("studio_timeline", {{"stage", 3}})),
              "Bad parameters: 'stage' must be a string");
    report =
        app.result("studio_timeline",
                   {{"snap", false}, {"bShiftSeconds", 0.125}, {"follow", false}, {"loop", true}});
    EXPECT_EQ(report["bShiftSeconds"], 0.125);
    EXPECT_EQ(report["autoAlign"], false);
    EXPECT_EQ(report["snap"], false);
    EXPECT_EQ(report["follow"], false);
    EXPECT_EQ(report["loop"], true);
    EXPECT_EQ(errorText(app.call("studio_timeline", {{"fromSeconds", "inf"}})),
              "Bad parameters: 'fromSeconds' must be a finite number");
    EXPECT_EQ(errorText(app.call("studio_timeline", {{"bShiftSeconds", "nan"}})),
              "Bad parameters: 'bShiftSeconds' must be a finite number");

    // studio_listen before a render, and its deck check.
    EXPECT_EQ(errorText(app.call("studio_listen")),
              "Render the current spec first with studio_render.");
    EXPECT_EQ(errorText(app.call("studio_listen", {{"deck", "A"}})),
              "Bad parameters: deck must be a, b, or mix");
    const json audition = app.result("studio_listen", {{"deck", "b"}});
    EXPECT_EQ(audition["playing"], true);
    EXPECT_EQ(app.result("studio_stop"), (json{{"playing", false}}));

    // studio_render's refusals, each before anything is rendered.
    EXPECT_EQ(errorText(app.call("studio_render")), "Bad parameters: 'spec' is required");
    EXPECT_EQ(errorText(app.call("studio_render", {{"spec", "x"}})),
              "Bad parameters: 'spec' must be an object");
    EXPECT_EQ(errorText(app.call("studio_render", {{"spec", {{"a", {{"file", a}}}}}})),
              "Bad parameters: spec needs a.file and b.file");
    EXPECT_EQ(errorText(app.call(
                  "studio_render",
                  {{"spec", {{"a", {{"file", a}}}, {"b", {{"file", b}}}, {"bpm", 1e300}}}})),
              "Bad parameters: spec.bpm must be a finite tempo of at most 1000 BPM");
    EXPECT_EQ(app.result("studio_timeline")["renderCurrent"], false);
}

TEST(StudioSession, RenderListenAndKeepAClientsOwnPath) {
    e2e::RunningApp app(QString::fromUtf8(MORROWDALE_BINARY), {}, u"offscreen"_qs);
    ASSERT_TRUE(app.connect());
    const json spec = renderSpec(openStudio(app));
    const double end = app.result("studio_timeline")["end"];

    // Each render replaces the last: the earlier file goes once it is no longer current.
    const json first = app.result("studio_render", {{"spec", spec}});
    const json second = app.result("studio_render", {{"spec", spec}});
    ASSERT_TRUE(first.contains("path"));
    EXPECT_NE(first["path"], second["path"]);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(first["path"]))); // no longer current
    EXPECT_TRUE(QFile::exists(QString::fromStdString(second["path"])));
    EXPECT_NEAR(second["bpm"].get<double>(), 125.0, 1e-6);
    EXPECT_NEAR(second["bEnter"].get<double>(), 32 * kBeat, 0.05);
    EXPECT_NEAR(second["end"].get<double>(), end, 0.05);
    EXPECT_EQ(app.result("studio_timeline")["renderCurrent"], true);
    const json listening = app.result("studio_listen", {{"deck", "mix"}});
    EXPECT_EQ(listening["playing"], true);
    app.result("studio_stop");

    // A client's own path is written and kept; a spec change makes the render stale.
    const std::string own = apptest::sandboxPath().toStdString() + "/own transition.wav";
    EXPECT_EQ(app.result("studio_render", {{"spec", spec}, {"path", own}})["path"], own);
    app.result("studio_timeline", {{"bShiftSeconds", 0.25}});
    EXPECT_TRUE(QFile::exists(QString::fromStdString(own)));
    EXPECT_EQ(errorText(app.call("studio_listen", {{"deck", "mix"}})),
              "Render the current spec first with studio_render.");
}

TEST(StudioSession, HandARenderingToTheRepairs) {
    e2e::RunningApp app(QString::fromUtf8(MORROWDALE_BINARY), {}, u"offscreen"_qs);
    ASSERT_TRUE(app.connect());
    const json spec = renderSpec(openStudio(app));

    // Handing on to the repairs needs a mix; the render is kept all the same.
    const json noMix = app.call("studio_render", {{"spec", spec}, {"addToRepairs", true}});
    EXPECT_EQ(errorText(noMix), "No mix loaded to add the repair to.");
    EXPECT_EQ(app.result("studio_timeline")["renderCurrent"], true);
    const std::string mix = apptest::writeTestWav(
        "e2e studio mix.wav", testaudio::studioDeck({124.0, 220.0, true, 50.0, 40.0, kRate}),
        kRate);
    app.result("open_audio", {{"path", mix}});
    const json handed = app.result("studio_render", {{"spec", spec}, {"addToRepairs", true}});
    EXPECT_TRUE(QFile::exists(QString::fromStdString(handed["path"])));

    // A rendering that can no longer be opened is no error of the command: it does not play.
    const std::string own = apptest::sandboxPath().toStdString() + "/handed transition.wav";
    EXPECT_EQ(app.result("studio_render", {{"spec", spec}, {"path", own}})["path"], own);
    ASSERT_TRUE(QFile::remove(QString::fromStdString(own)));
    EXPECT_EQ(app.result("studio_listen", {{"deck", "mix"}})["playing"], false);
}
