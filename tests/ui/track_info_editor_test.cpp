// The Track Info sheet as a person meets it: opened from the window's flag with the stored tags,
// Save trimming each field and always writing, Cancel and Escape writing nothing, Return saving,
// and artwork chosen from PNG, JPEG, broken and unreadable files. Screenshots of its states.
#include "support/event_waits.h"
#include "support/window_fixture.h"

#include "base/tag_caps.h"
#include "trackinfo/track_info_values.h"
#include "trackinfo/ui/track_info_editor.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

using namespace morrowdale;

namespace {

// Encodes in memory through a QBuffer over `bytes`, so a test holds the very bytes it writes to a
// file and can compare the stored artwork with them.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Draws an ellipse over a plain ground, so a screenshot shows whether the artwork is scaled or
// cropped. For 300 x 200 the ellipse starts at (50, 33) and measures 200 x 133.
QImage picture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(30, 60, 120));
    QPainter p(&image);
    p.setBrush(QColor(240, 150, 40));
    p.drawEllipse(QRect(w / 6, h / 6, w * 2 / 3, h * 2 / 3));
    return image;
}

// The QFile closes when the function returns, which flushes the bytes before a caller hands the
// path on. A second call with the same name replaces the file.
QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = apptest::sandboxPath() + u"/"_qs + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Sends the press alone, without a release. Qt offers a key press that the widget ignores to its
// parent, which is how Return or Escape sent to a field can reach the sheet.
void key(QWidget* widget, int code) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

// A window with the sheet open over given tags. The tags go into the document before the sheet
// opens, because the sheet is expected to show what is stored at that moment.
struct Sheet {
    uitest::WindowFixture fixture;
    TrackInfoEditor* editor = nullptr;

    explicit Sheet(const TrackMetadata& stored) {
        fixture.env->document().setTrackMetadata(stored);
        open();
    }
    // Setting the flag is the request; the sheet is looked up after the events are drained.
    // `editor` is valid until that sheet closes, so a test that goes on after Save or Cancel calls
    // this again. A failed lookup does not end the test from in here, hence the ASSERT_NE on
    // `editor` in the tests.
    void open() {
        fixture.env->document().setShowMetadataEditor(true);
        apptest::drainEvents();
        editor = fixture.window->findChild<TrackInfoEditor*>(u"quillbarrow.trackInfo.dialog"_qs);
        EXPECT_NE(editor, nullptr);
    }
    QLineEdit* field(const char* id) {
        return uitest::find<QLineEdit>(editor,
                                       u"quillbarrow.trackInfo."_qs + QString::fromLatin1(id));
    }
    QPushButton* button(const char* id) {
        return uitest::find<QPushButton>(editor,
                                         u"quillbarrow.trackInfo."_qs + QString::fromLatin1(id));
    }
    QString shot(const QString& name) {
        // The artwork and the note change the room the sheet needs, so it is resized and its
        // layout events delivered before the grab.
        editor->adjustSize();
        apptest::drainEvents();
        return uitest::screenshot(editor, name);
    }
};

} // namespace

// White space goes from the ends and stays inside: the double spaces of the album survive, while a
// genre made of nothing but white space becomes empty. The year "2024a" passes unchanged, so
// trimming does not validate.
TEST(TrackInfoValues, SaveTrimsUnicodeWhiteSpaceOnly) {
    TrackMetadata typed;
    typed.title = u"  Intro Mix \n"_qs;
    typed.artist = u""_qs;
    typed.album = u"Keep  Two  Spaces"_qs;
    typed.genre = u" \t\u00a0\u2028\n"_qs;
    typed.comment = u"\u00a0Zoë 陳\u2029"_qs;
    typed.year = u"2024a"_qs;
    typed.trackNumber = u" 3/12"_qs;
    // The length is given explicitly: 8 signature bytes and the 4 of "rest" make 12.
    typed.artworkPNG = QByteArray("\x89PNG\r\n\x1a\nrest", 12);
    const TrackMetadata saved = trackinfo::trimmedForSave(typed);
    EXPECT_EQ(saved.title, u"Intro Mix"_qs);
    EXPECT_EQ(saved.artist, u""_qs);
    EXPECT_EQ(saved.album, u"Keep  Two  Spaces"_qs);
    EXPECT_EQ(saved.genre, u""_qs);
    EXPECT_EQ(saved.comment, u"Zoë 陳"_qs);
    EXPECT_EQ(saved.year, u"2024a"_qs);
    EXPECT_EQ(saved.trackNumber, u"3/12"_qs);
    EXPECT_EQ(saved.artworkPNG, typed.artworkPNG);
    EXPECT_TRUE(trackinfo::hasPNGSignature(*typed.artworkPNG));
    // Seven of the eight signature bytes are not enough.
    EXPECT_FALSE(trackinfo::hasPNGSignature(QByteArray("\x89PNG\r\n\x1a", 7)));
}

TEST(TrackInfoEditor, ShowsTheStoredTagsAndSaveWritesOneTrimmedValue) {
    TrackMetadata stored;
    stored.title = u" Sunrise "_qs;
    stored.artist = u"Zoë"_qs;
    stored.year = u"1999"_qs;
    Sheet sheet(stored);
    ASSERT_NE(sheet.editor, nullptr);
    EXPECT_EQ(sheet.field("title")->text(), u" Sunrise "_qs); // nothing trimmed on the way in
    EXPECT_EQ(sheet.field("artist")->text(), u"Zoë"_qs);
    EXPECT_EQ(sheet.field("year")->text(), u"1999"_qs);
    EXPECT_EQ(sheet.field("year")->width(), 60);
    EXPECT_FALSE(sheet.button("removeArtwork")->isEnabled());
    sheet.shot(u"track_info_empty_artwork"_qs);

    AppEnvironment& env = *sheet.fixture.env;
    int notified = 0;
    // Connected after the constructor has stored the first tags, so that assignment is not
    // counted. A count of 1 after Save then means that all fields arrive in one assignment, not
    // one per field.
    QObject::connect(&env.document(), &AudioDocument::trackMetadataChanged, [&] { ++notified; });
    sheet.field("title")->setText(u"  Intro Mix \n"_qs);
    sheet.field("album")->setText(u"Two  Spaces"_qs);
    sheet.field("genre")->setText(u" \u00a0 "_qs);
    sheet.field("track")->setText(u"3/12"_qs);
    sheet.field("comment")->setText(u"日本語 ∞"_qs);
    sheet.shot(u"track_info_typed"_qs);
    key(sheet.field("title"), Qt::Key_Return); // Save is the default button
    EXPECT_FALSE(env.document().showMetadataEditor());
    EXPECT_EQ(notified, 1);
    const TrackMetadata& saved = env.document().trackMetadata();
    EXPECT_EQ(saved.title, u"Intro Mix"_qs);
    EXPECT_EQ(saved.artist, u"Zoë"_qs);
    EXPECT_EQ(saved.album, u"Two  Spaces"_qs);
    EXPECT_EQ(saved.genre, u""_qs);
    EXPECT_EQ(saved.trackNumber, u"3/12"_qs);
    EXPECT_EQ(saved.comment, u"日本語 ∞"_qs);
    apptest::drainEvents();
    // The closed sheet is gone from the window once the events are drained, so `sheet.editor` must
    // not be used until the next open().
    EXPECT_EQ(sheet.fixture.window->findChild<TrackInfoEditor*>(), nullptr);

    // Save without a change still assigns (observers hear it) and closes.
    sheet.open();
    sheet.button("save")->click();
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(env.document().trackMetadata(), saved);
}

// The stored tags include artwork, so comparing the whole value at the end covers both edits: the
// changed title and the removed cover.
TEST(TrackInfoEditor, CancelAndEscapeWriteNothing) {
    TrackMetadata stored;
    stored.title = u"Kept"_qs;
    stored.artworkPNG = encoded(picture(40, 40), "PNG");
    Sheet sheet(stored);
    ASSERT_NE(sheet.editor, nullptr);
    EXPECT_TRUE(sheet.button("removeArtwork")->isEnabled());
    sheet.field("title")->setText(u"Changed"_qs);
    sheet.button("removeArtwork")->click();
    EXPECT_FALSE(sheet.button("removeArtwork")->isEnabled());
    uitest::find<QPushButton>(sheet.editor, u"quillbarrow.trackInfo.cancel"_qs)->click();
    EXPECT_FALSE(sheet.fixture.env->document().showMetadataEditor());
    EXPECT_EQ(sheet.fixture.env->document().trackMetadata(), stored);

    sheet.open();
    EXPECT_EQ(sheet.field("title")->text(), u"Kept"_qs); // nothing typed survives
    sheet.field("title")->setText(u"Again"_qs);
    key(sheet.field("title"), Qt::Key_Escape);
    EXPECT_FALSE(sheet.fixture.env->document().showMetadataEditor());
    EXPECT_EQ(sheet.fixture.env->document().trackMetadata(), stored);
}

TEST(TrackInfoEditor, ArtworkFromPngJpegBrokenAndUnreadableFiles) {
    Sheet sheet(TrackMetadata{});
    ASSERT_NE(sheet.editor, nullptr);
    // A PNG with a damaged body but an intact signature is kept byte for byte.
    QByteArray png = encoded(picture(300, 200), "PNG");
    const QString pngPath = writeFile(u"cover.png"_qs, png);
    // Length 8 takes exactly the signature; the text after it cannot be decoded as an image.
    const QByteArray damaged = QByteArray("\x89PNG\r\n\x1a\n", 8) + "not really an image";
    const QString damagedPath = writeFile(u"damaged.png"_qs, damaged);
    const QString jpegPath = writeFile(u"cover.jpg"_qs, encoded(picture(320, 240), "JPEG"));
    const QString brokenPath = writeFile(u"broken.jpg"_qs, "GIF89 nonsense bytes");
    const QString shortPath = writeFile(u"short.png"_qs, QByteArray("\x89PNG", 4));

    struct Case {
        QString file; // empty: the chooser is dismissed
        std::optional<QByteArray> expected;
        QSize decodedSize; // for a re-encoded image
    };
    // The rows run in order on one sheet, and each starts from the artwork the row before left.
    // The broken and the missing file follow rows that set artwork, so an expected nullopt there
    // proves that the old cover was cleared.
    const Case cases[] = {
        {pngPath, png, {}},
        {QString(), png, {}}, // dismissed: as it was
        {jpegPath, std::nullopt, QSize(320, 240)},
        {damagedPath, damaged, {}},
        {brokenPath, std::nullopt, {}},
        {pngPath, png, {}},
        {apptest::sandboxPath() + u"/missing.png"_qs, std::nullopt, {}},
        {shortPath, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Replaces the file dialog for this row; returning nullopt is how a dismissed dialog is
        // reported.
        sheet.editor->setArtworkChooser([&]() -> std::optional<QString> {
            if (c.file.isEmpty()) return std::nullopt;
            return c.file;
        });
        sheet.button("chooseArtwork")->click();
        const auto& artwork = sheet.editor->artworkPNG();
        // A JPEG is converted to PNG, so its bytes depend on the encoder and the row checks the
        // signature and the pixel size instead. The other rows leave `decodedSize` as a default
        // QSize, which is invalid, and compare bytes.
        if (c.decodedSize.isValid()) {
            ASSERT_TRUE(artwork);
            EXPECT_TRUE(trackinfo::hasPNGSignature(*artwork));
            EXPECT_EQ(QImage::fromData(*artwork).size(), c.decodedSize);
            sheet.shot(u"track_info_jpeg_artwork"_qs);
        } else {
            EXPECT_EQ(artwork, c.expected);
        }
        EXPECT_EQ(sheet.button("removeArtwork")->isEnabled(), artwork.has_value());
        if (c.file == damagedPath) sheet.shot(u"track_info_undecodable_artwork"_qs);
    }
    // The last row left no artwork, so the cover is chosen again to show that Save carries the
    // file's bytes into the document.
    sheet.editor->setArtworkChooser([&] { return std::optional<QString>(pngPath); });
    sheet.button("chooseArtwork")->click();
    sheet.field("artist")->setText(u"Søren Ψ"_qs);
    sheet.shot(u"track_info_png_artwork"_qs);
    sheet.button("save")->click();
    EXPECT_EQ(sheet.fixture.env->document().trackMetadata().artworkPNG, png);
    EXPECT_EQ(sheet.fixture.env->document().trackMetadata().artist, u"Søren Ψ"_qs);
}

// What a tag cannot hold is stopped in the sheet: a text stops at the cap, a cover over the cap
// is refused with a note and the artwork shown stays.
TEST(TrackInfoEditor, TextsAndArtworkStopAtWhatATagHolds) {
    Sheet sheet(TrackMetadata{});
    ASSERT_NE(sheet.editor, nullptr);
    const QByteArray png = encoded(picture(64, 64), "PNG");
    const QString pngPath = writeFile(u"small.png"_qs, png);
    // The zeros follow a complete PNG, so the signature is intact and size is the reason for the
    // refusal. The few bytes of the small picture do not change the rounded 6.0 MB in the note.
    const QString hugePath =
        writeFile(u"huge.png"_qs, png + QByteArray(6'000'000, '\0')); // kept byte for byte
    QString chosen = pngPath;
    // The chooser reads `chosen` by reference, so assigning another path redirects the next click.
    sheet.editor->setArtworkChooser([&] { return std::optional<QString>(chosen); });
    sheet.button("chooseArtwork")->click();
    chosen = hugePath;
    sheet.button("chooseArtwork")->click();
    EXPECT_EQ(sheet.editor->artworkPNG(), png);
    const auto* note = uitest::find<QLabel>(sheet.editor, u"quillbarrow.trackInfo.artworkNote"_qs);
    ASSERT_NE(note, nullptr);
    // isVisibleTo asks whether the note would show if the sheet did, so the result does not depend
    // on the sheet being on screen.
    EXPECT_TRUE(note->isVisibleTo(sheet.editor));
    EXPECT_EQ(note->text(), u"Artwork of 6.0 MB is too large for a tag (at most 5.0 MB)."_qs);
    chosen = pngPath;
    sheet.button("chooseArtwork")->click();
    // An accepted file takes the note of the earlier refusal away.
    EXPECT_FALSE(note->isVisibleTo(sheet.editor));

    // 5000 characters exceed the cap, and what is saved is the first kMaxTagTextCharacters of
    // them, not an empty or refused title.
    sheet.field("title")->setText(QString(5000, u'T'));
    sheet.button("save")->click();
    EXPECT_EQ(sheet.fixture.env->document().trackMetadata().title,
              QString(kMaxTagTextCharacters, u'T'));
    EXPECT_EQ(sheet.fixture.env->document().trackMetadata().artworkPNG, png);
}
