// The track's tags from source to export: an opened file's own tags (written by another encoder)
// become the track metadata, and an export carries them, Unicode and artwork byte for byte, into
// WAV and MP3 files that read back the same.
#include "app_environment_fixture.h"

#include "core/source_tags.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

using namespace morrowdale;

namespace {

// A 1 × 1 PNG with a private chunk ("tEXt" comment) that a re-encoding would drop.
QByteArray tinyPNG() {
    return QByteArray::fromHex(
        "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"
        "0000000f74455874436f6d6d656e74006d6f72726f77646f81d65a8f"
        "0000000d4944415478da63f8cfc0f01f0005000201e2a3c0e50000000049454e44ae426082");
}

// The tests write into one sandbox folder, so give each file a name of its own.
QString path(const QString& name) {
    return apptest::sandboxPath() + u"/"_qs + name;
}

// The order of the conditions matters: a refused open returns false without waiting, and the
// document is read only after the app has settled. The audio check catches an open that started
// but brought no audio.
bool openFile(AppEnvironment& state, const QString& file) {
    return apptest::started(state.opening().open(file)) && apptest::settle(state) &&
           state.document().audio().has_value();
}

// Starts the export, waits until the document's audio work is idle, and only then looks at the
// outcome. The tags are no parameter: they come from the document, so set them before calling. An
// error counts against the export only if its text starts with "export"; with no error the empty
// string takes its place and passes.
bool exportTo(AppEnvironment& state, const QString& file, ExportOptions::Format format) {
    ExportOptions options;
    options.format = format;
    options.sampleRate = 0;
    state.audioExport().exportAudio(file, options);
    return apptest::waitUntil([&] { return state.document().audioBusy().isIdle(); }) &&
           !state.publisher().lastError().value_or(QString()).startsWith(u"export"_qs) &&
           QFile::exists(file);
}

} // namespace

TEST(TrackTags, AnotherEncodersTagsArriveAtOpenAndLeaveInBothFormats) {
    const QString source = path(u"tagged-by-ffmpeg.mp3"_qs);
    // ffmpeg does not overwrite an existing file without asking, and with the old file gone the
    // existence check below speaks for this run.
    QFile::remove(source);
    QProcess ffmpeg;
    // QProcess hands over each entry as one argument without a shell, so the spaces, the ampersand
    // and the Unicode letters need no quoting.
    ffmpeg.start(u"ffmpeg"_qs, {u"-v"_qs,        u"error"_qs,
                                u"-f"_qs,        u"lavfi"_qs,
                                u"-i"_qs,        u"sine=frequency=440:duration=2"_qs,
                                u"-metadata"_qs, u"title=Ölfarbe"_qs,
                                u"-metadata"_qs, u"artist=Zoë & 陳"_qs,
                                u"-metadata"_qs, u"album=Tiefgang ∞"_qs,
                                u"-metadata"_qs, u"genre=Techno"_qs,
                                u"-metadata"_qs, u"date=2024"_qs,
                                u"-metadata"_qs, u"track=3/12"_qs,
                                u"-c:a"_qs,      u"libmp3lame"_qs,
                                source});
    // Also false when ffmpeg could not be started, so a machine without it fails here and not
    // later at the open.
    ASSERT_TRUE(ffmpeg.waitForFinished(int(apptest::kHangDeadline.count())));
    ASSERT_TRUE(QFile::exists(source)) << ffmpeg.readAllStandardError().toStdString();

    AppEnvironment state(apptest::environment({}, true));
    ASSERT_TRUE(openFile(state, source));
    // A copy, checked against the literals given to ffmpeg. The exports below are then compared
    // with this copy, so they are measured by what the open delivered.
    const TrackMetadata read = state.document().trackMetadata();
    EXPECT_EQ(read.title, u"Ölfarbe"_qs);
    EXPECT_EQ(read.artist, u"Zoë & 陳"_qs);
    EXPECT_EQ(read.album, u"Tiefgang ∞"_qs);
    EXPECT_EQ(read.genre, u"Techno"_qs);
    EXPECT_EQ(read.year, u"2024"_qs);
    EXPECT_EQ(read.trackNumber, u"3/12"_qs);

    for (const auto& [name, format] : {std::pair{u"carried.mp3"_qs, ExportOptions::Format::mp3},
                                       std::pair{u"carried.wav"_qs, ExportOptions::Format::wav}}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(exportTo(state, path(name), format));
        // Reads the tags straight from the written file, without opening it in the app, so the
        // document's own copy cannot stand in for them.
        const TrackMetadata back = sourceTrackMetadata(path(name), QString());
        EXPECT_EQ(back.title, read.title);
        EXPECT_EQ(back.artist, read.artist);
        EXPECT_EQ(back.album, read.album);
        EXPECT_EQ(back.genre, read.genre);
    }
}

TEST(TrackTags, EditedTagsAndArtworkRoundTripByteForByte) {
    AppEnvironment state(apptest::environment({}, true));
    ASSERT_TRUE(openFile(state, QString::fromStdString(apptest::writeTestWav(
                                    "untagged.wav", testaudio::sine(220, 0.4, 44100, 44100)))));
    // An untagged file: its name as title, nothing else.
    EXPECT_EQ(state.document().trackMetadata().title, u"untagged"_qs);
    EXPECT_TRUE(state.document().trackMetadata().artist.isEmpty());
    EXPECT_FALSE(state.document().trackMetadata().artworkPNG);

    // Texts from several scripts, and an emoji that takes two UTF-16 units, so a conversion that
    // handles only Latin letters or single units would show. Genre, year and track number stay
    // empty.
    TrackMetadata edited;
    edited.title = u"Nachtfahrt — Ωmega 🎧"_qs;
    edited.artist = u"Søren Ψ"_qs;
    edited.album = u"日本語のアルバム"_qs;
    edited.comment = u"line one"_qs;
    edited.artworkPNG = tinyPNG();
    // Has to come before the exports, which take their tags from the document.
    state.document().setTrackMetadata(edited);

    ASSERT_TRUE(exportTo(state, path(u"edited.mp3"_qs), ExportOptions::Format::mp3));
    const TrackMetadata back = sourceTrackMetadata(path(u"edited.mp3"_qs), QString());
    EXPECT_EQ(back.title, edited.title);
    EXPECT_EQ(back.artist, edited.artist);
    EXPECT_EQ(back.album, edited.album);
    // Stops the test when there is no artwork, because the next line dereferences it.
    ASSERT_TRUE(back.artworkPNG);
    EXPECT_EQ(*back.artworkPNG, tinyPNG());

    // Reopening the export brings the same tags and artwork back as the track's.
    ASSERT_TRUE(openFile(state, path(u"edited.mp3"_qs)));
    EXPECT_EQ(state.document().trackMetadata().artist, edited.artist);
    // Compares two optionals, so missing artwork fails here as well as different bytes.
    EXPECT_EQ(state.document().trackMetadata().artworkPNG, edited.artworkPNG);

    // The document now holds what was read back from the MP3, so these tags have been written and
    // read once before they go into the WAV.
    ASSERT_TRUE(exportTo(state, path(u"edited.wav"_qs), ExportOptions::Format::wav));
    const TrackMetadata wav = sourceTrackMetadata(path(u"edited.wav"_qs), QString());
    EXPECT_EQ(wav.title, edited.title);
    EXPECT_EQ(wav.album, edited.album);
}

TEST(TrackTags, ASourcesJpegCoverTravelsOnByteForByte) {
    const QString cover = path(u"cover.jpg"_qs);
    const QString source = path(u"jpeg-cover.mp3"_qs);
    QFile::remove(cover);
    QFile::remove(source);
    QProcess make;
    // The first run draws a single 32 × 24 frame as the JPEG. It has to finish before the second
    // starts, both because that one reads the picture and because a QProcess runs one program at a
    // time.
    make.start(u"ffmpeg"_qs, {u"-v"_qs, u"error"_qs, u"-f"_qs, u"lavfi"_qs, u"-i"_qs,
                              u"color=c=orange:s=32x24"_qs, u"-frames:v"_qs, u"1"_qs, cover});
    ASSERT_TRUE(make.waitForFinished(int(apptest::kHangDeadline.count())));
    // The two maps take the sound from the first input and the picture from the second, and
    // attached_pic marks the picture as a cover. Copying the video stream matters most: a
    // re-encoded picture would no longer match the bytes of cover.jpg.
    make.start(u"ffmpeg"_qs, {u"-v"_qs,
                              u"error"_qs,
                              u"-f"_qs,
                              u"lavfi"_qs,
                              u"-i"_qs,
                              u"sine=frequency=330:duration=2"_qs,
                              u"-i"_qs,
                              cover,
                              u"-map"_qs,
                              u"0"_qs,
                              u"-map"_qs,
                              u"1"_qs,
                              u"-c:a"_qs,
                              u"libmp3lame"_qs,
                              u"-c:v"_qs,
                              u"copy"_qs,
                              u"-id3v2_version"_qs,
                              u"3"_qs,
                              u"-disposition:v"_qs,
                              u"attached_pic"_qs,
                              u"-metadata"_qs,
                              u"artist=Ångström"_qs,
                              source});
    ASSERT_TRUE(make.waitForFinished(int(apptest::kHangDeadline.count())));
    QFile jpeg(cover);
    ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
    const QByteArray coverBytes = jpeg.readAll();
    // Makes sure there is a real JPEG to compare with; an empty file would make the checks below
    // meaningless.
    ASSERT_TRUE(coverBytes.startsWith("\xff\xd8\xff"));

    AppEnvironment state(apptest::environment({}, true));
    ASSERT_TRUE(openFile(state, source));
    EXPECT_EQ(state.document().trackMetadata().artist, u"Ångström"_qs);
    ASSERT_TRUE(state.document().trackMetadata().artworkPNG);
    // Despite its name the field holds the JPEG here, unchanged. Code that uses artworkPNG must
    // not take the format for granted.
    EXPECT_EQ(*state.document().trackMetadata().artworkPNG, coverBytes);
    ASSERT_TRUE(exportTo(state, path(u"jpeg-cover-out.mp3"_qs), ExportOptions::Format::mp3));
    const TrackMetadata back = sourceTrackMetadata(path(u"jpeg-cover-out.mp3"_qs), QString());
    EXPECT_EQ(back.artist, u"Ångström"_qs);
    // Comparing the optional with plain bytes is false when it is empty, so missing artwork fails
    // without a check of its own.
    EXPECT_EQ(back.artworkPNG, coverBytes);
}
