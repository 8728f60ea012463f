// The main road as a DJ meets it, on a fresh home folder with no documents folder yet, over the
// real application's port: open a mix, scan it, apply a fix, undo and redo it, export WAV and
// MP3 into the documents folder, save a project there and open it again. Every reply is checked
// against the status, the exports against ffprobe, and each step leaves a screenshot
// (road_<step>.png in this build folder) for a person to look at.
#include "running_app.h"
#include "support/mix_signals.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using json = nlohmann::json;

namespace {

// ffprobe's length and codec of a file's first audio stream.
struct Probe {
    QString codec;
    double seconds = 0;
};

Probe probe(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(u"ffprobe"_qs, {u"-v"_qs, u"quiet"_qs, u"-show_streams"_qs, u"-show_format"_qs,
                                  u"-of"_qs, u"json"_qs, path});
    ffprobe.waitForFinished(int(apptest::kHangDeadline.count()));
    const QJsonObject root = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    Probe p;
    p.seconds = root[u"format"_qs].toObject()[u"duration"_qs].toString().toDouble();
    for (const auto& stream : root[u"streams"_qs].toArray())
        if (stream.toObject()[u"codec_type"_qs].toString() == u"audio"_qs)
            p.codec = stream.toObject()[u"codec_name"_qs].toString();
    return p;
}

} // namespace

TEST(MainRoad, OpenScanFixUndoRedoExportSaveReopenOnAFreshHome) {
    const QString home = apptest::sandboxPath() + u"/fresh home"_qs;
    QDir(home).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(home + u"/.config"_qs));
    const QString documents = home + u"/Documents"_qs;
    e2e::RunningApp app(QString::fromUtf8(MORROWDALE_BINARY), {}, u"offscreen"_qs,
                        {{u"HOME"_qs, home}, {u"XDG_CONFIG_HOME"_qs, home + u"/.config"_qs}});
    ASSERT_TRUE(app.connect());
    ASSERT_FALSE(QFileInfo::exists(documents));
    int step = 0;
    const auto shoot = [&](const char* name) {
        const std::string path =
            std::string(E2E_OUTPUT_DIR) + "/road_" + std::to_string(++step) + "_" + name + ".png";
        EXPECT_EQ(app.result("screenshot", {{"path", path}})["path"], path);
    };
    const std::string mix = apptest::writeTestWav(
        "road mix.wav", testaudio::PlanarChannels{testaudio::plantedMix({})}, testaudio::kMixRate);

    const json opened = app.result("open_audio", {{"path", mix}});
    EXPECT_EQ(opened["file"], mix);
    EXPECT_EQ(opened["scanStage"], "");
    EXPECT_EQ(opened["flags"], 0);
    EXPECT_EQ(opened["editingLocked"], false);
    const double length = opened["durationSeconds"];
    shoot("opened");

    const json scan = app.result("scan_mix");
    const json scanned = app.result("status");
    EXPECT_EQ(scanned["flags"].get<size_t>(), scan["flags"].size());
    EXPECT_EQ(scanned["scanCurrent"], true);
    EXPECT_FALSE(scanned.contains("scanError"));
    std::string dropout;
    for (const json& flag : scan["flags"])
        if (flag["kind"] == "dropout") dropout = flag["id"];
    ASSERT_FALSE(dropout.empty()) << scan.dump();
    app.result("reveal_flag", {{"flag", dropout}});
    shoot("scanned");

    const json cut = app.result("propose_cut", {{"flag", dropout}});
    const double removed = cut["end"].get<double>() - cut["start"].get<double>();
    app.result("apply_cut");
    const json fixed = app.result("status");
    EXPECT_NEAR(fixed["durationSeconds"].get<double>(), length - removed, 1e-3);
    EXPECT_EQ(fixed["editingLocked"], false);
    EXPECT_LT(fixed["flags"].get<size_t>(), scan["flags"].size()); // the fixed flag is gone
    shoot("fixed");

    const json undone = app.result("undo");
    EXPECT_NEAR(undone["durationSeconds"].get<double>(), length, 1e-3);
    EXPECT_EQ(undone["flags"].get<size_t>(), scan["flags"].size());
    shoot("undone");
    const json redone = app.result("redo");
    EXPECT_NEAR(redone["durationSeconds"].get<double>(), length - removed, 1e-3);
    EXPECT_EQ(app.call("redo")["error"]["message"], "Nothing to redo.");
    shoot("redone");

    // Into the documents folder the desktop names, which nothing had made yet.
    for (const char* extension : {"wav", "mp3"}) {
        SCOPED_TRACE(extension);
        const QString path = documents + u"/road mix fixed."_qs + QString::fromLatin1(extension);
        const json exported = app.result("export_audio", {{"path", path.toStdString()}});
        EXPECT_EQ(exported["path"], path.toStdString());
        const Probe p = probe(path);
        EXPECT_EQ(p.codec,
                  QString::fromLatin1(extension) == u"wav"_qs ? u"pcm_s24le"_qs : u"mp3"_qs);
        const bool wav = QString::fromLatin1(extension) == u"wav"_qs;
        // An MP3 carries its encoder's delay and padding, a frame or two at this rate.
        EXPECT_NEAR(p.seconds, length - removed, wav ? 1e-3 : 0.15);
        EXPECT_EQ(app.result("status")["editingLocked"], false);
    }
    shoot("exported");

    const QString project = documents + u"/road mix.mdproj"_qs;
    app.result("save_project", {{"path", project.toStdString()}});
    EXPECT_GT(QFileInfo(project).size(), 1000000);
    app.result("open_audio", {{"path", mix}}); // something else in between
    const json reopened = app.result("open_project", {{"path", project.toStdString()}});
    EXPECT_EQ(reopened["file"], project.toStdString());
    EXPECT_NEAR(reopened["durationSeconds"].get<double>(), length - removed, 1e-3);
    EXPECT_EQ(reopened["flags"], fixed["flags"]);
    EXPECT_EQ(reopened["scanCurrent"], true);
    EXPECT_EQ(reopened["editingLocked"], false);
    EXPECT_EQ(app.call("undo")["error"]["message"], "Nothing to undo.");
    shoot("reopened");
    // Nothing left beside the files the user asked for.
    QStringList left = QDir(documents).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList{u"road mix fixed.mp3"_qs, u"road mix fixed.wav"_qs,
                                 u"road mix.mdproj"_qs}));
}
