/*
 * Follows a track's tags through their value type: what counts as empty or equal, the JSON form
 * and its decoding errors, the conversion for the export engine, and the caps on text and cover
 * size. The export tests then run the whole path: a generated WAV is opened through HostBridge,
 * the tags are converted by makeEngineTrackMetadata and handed to an export, and the written file
 * is searched for their bytes. Absent artwork and artwork of zero bytes are kept apart in the
 * value and in JSON, but both count as no artwork for emptiness and for export.
 */
#include "support/app_test_support.h"

#include "base/tag_caps.h"
#include "base/track_metadata.h"
#include "host/host_bridge.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <algorithm>

using namespace morrowdale;
using nlohmann::json;

namespace {

// The tests here only compare and count these 16 bytes; none of them draws the picture.
const QByteArray kPNG = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");

// Fills all the fields, so a field dropped on the way shows up in the comparisons. The artist
// holds letters outside ASCII and an ampersand to exercise the encoding, and the track number is
// text because it can carry a total, as in "3/12".
TrackMetadata fullTags() {
    TrackMetadata m;
    m.title = "Night Drive";
    m.artist = "Ölmez & Søn";
    m.album = "Late Sets";
    m.genre = "House";
    m.comment = "mastered";
    m.year = "1999";
    m.trackNumber = "3/12";
    m.artworkPNG = kPNG;
    return m;
}

TrackMetadata decode(const json& document) {
    return document.get<TrackMetadata>();
}

// Searches raw bytes, because audio data holds zeros that would end a C string. Pass ASCII text
// only: its bytes compare equal to uint8_t whether or not char is signed. An empty text counts as
// found in any file that has bytes.
bool contains(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

} // namespace

TEST(TrackMetadata, EmptinessAndEquality) {
    struct Case {
        const char* name;
        TrackMetadata value;
        bool empty;
    };
    TrackMetadata onlyYear;
    onlyYear.year = "2024";
    TrackMetadata zeroByteArt;
    zeroByteArt.artworkPNG = QByteArray();
    TrackMetadata onlyArt;
    onlyArt.artworkPNG = kPNG;
    TrackMetadata blankTitle;
    blankTitle.title = " ";
    const Case cases[] = {
        {"the empty value", TrackMetadata::empty(), true},
        {"only artwork of zero bytes", zeroByteArt, true},
        {"only a year", onlyYear, false},
        {"only artwork", onlyArt, false},
        {"a blank title is a title", blankTitle, false},
        {"all tags", fullTags(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value.isEmpty(), c.empty) << c.name;

    // Absent artwork and artwork of zero bytes are both empty, but not equal.
    EXPECT_NE(zeroByteArt, TrackMetadata::empty());
    EXPECT_EQ(fullTags(), fullTags());
    TrackMetadata otherArt = fullTags();
    // Changes only this copy: QByteArray shares its data until a write, and append detaches it, so
    // kPNG keeps its bytes.
    otherArt.artworkPNG->append('x');
    EXPECT_NE(otherArt, fullTags());
    TrackMetadata otherNumber = fullTags();
    otherNumber.trackNumber = "3";
    EXPECT_NE(otherNumber, fullTags());
}

TEST(TrackMetadata, EncodesEveryTextAndArtworkOnlyWhenPresent) {
    const json empty = TrackMetadata::empty();
    // Compares the whole object, so an artworkPNG key would fail here even with a null value. The
    // seven texts are written even when empty.
    EXPECT_EQ(empty, (json{{"title", ""},
                           {"artist", ""},
                           {"album", ""},
                           {"genre", ""},
                           {"comment", ""},
                           {"year", ""},
                           {"trackNumber", ""}}));

    // The order of the fields is kept where the document keeps insertion order.
    const nlohmann::ordered_json full = fullTags();
    EXPECT_EQ(
        full.dump(),
        R"({"title":"Night Drive","artist":"Ölmez & Søn","album":"Late Sets","genre":"House",)"
        R"("comment":"mastered","year":"1999","trackNumber":"3/12","artworkPNG":")" +
            kPNG.toBase64().toStdString() + "\"}");

    TrackMetadata zeroByteArt;
    zeroByteArt.artworkPNG = QByteArray();
    // The key is present with an empty string, which is how decoding can tell zero bytes from no
    // artwork at all.
    EXPECT_EQ(json(zeroByteArt).at("artworkPNG"), "");
}

TEST(TrackMetadata, RoundTrips) {
    TrackMetadata zeroByteArt;
    zeroByteArt.artworkPNG = QByteArray();
    TrackMetadata binaryArt;
    // The length is given because the data starts with a zero byte; taken as a C string it would
    // be empty.
    binaryArt.artworkPNG = QByteArray("\0\xff\x10\x80", 4);
    for (const TrackMetadata& m : {TrackMetadata::empty(), fullTags(), zeroByteArt, binaryArt}) {
        // Three ways round: through the JSON value, through its text, and through the
        // insertion-ordered document type. The text form needs the base64, since raw bytes such as
        // 0xff are not valid UTF-8.
        EXPECT_EQ(decode(json(m)), m);
        EXPECT_EQ(json::parse(json(m).dump()).get<TrackMetadata>(), m);
        EXPECT_EQ(nlohmann::ordered_json(m).get<TrackMetadata>(), m);
    }
}

TEST(TrackMetadata, DecodingMissingAndNullKeys) {
    EXPECT_EQ(decode(json::object()), TrackMetadata::empty());
    EXPECT_TRUE(decode(json::object()).isEmpty());

    json nulls = json::object();
    for (const char* key :
         {"title", "artist", "album", "genre", "comment", "year", "trackNumber", "artworkPNG"}) {
        // A null counts as a missing key, for the texts and for the artwork alike, so the result
        // equals the empty value and not one with zero-byte artwork.
        nulls[key] = nullptr;
    }
    EXPECT_EQ(decode(nulls), TrackMetadata::empty());

    // Keys nobody knows are skipped whatever their type, and the other fields keep their defaults.
    const TrackMetadata partial = decode({{"artist", "Someone"}, {"unknown", 5}});
    TrackMetadata expected;
    expected.artist = "Someone";
    EXPECT_EQ(partial, expected);
}

// A value of the wrong type fails the whole object with a decoding error, never a crash.
TEST(TrackMetadata, DecodingWrongTypesFails) {
    // Numbers are not turned into text: 1999 fails where "1999" decodes. Text that is not base64
    // has the right JSON type but must raise the same type_error. The last three are not objects
    // at all; a null document fails although a null field is accepted.
    const json cases[] = {
        {{"year", 1999}},
        {{"title", true}},
        {{"trackNumber", 3}},
        {{"comment", json::array({"a"})}},
        {{"genre", json::object()}},
        {{"artworkPNG", 12}},
        {{"artworkPNG", json::array({137, 80})}},
        {{"artworkPNG", "not base64!"}},
        json::array(),
        json("Night Drive"),
        json(nullptr),
    };
    for (const json& c : cases) {
        EXPECT_THROW(decode(c), nlohmann::json::type_error) << c.dump();
        // A document reader that catches the library's errors sees it as one of them.
        EXPECT_THROW(
            json::parse(R"({"trackTags":)" + c.dump() + "}").at("trackTags").get<TrackMetadata>(),
            nlohmann::json::exception);
    }
}

TEST(TrackMetadata, EngineMetadataForExport) {
    // No tags, empty tags and artwork of zero bytes all give nullopt, so the export gets one
    // single form of "nothing to write".
    EXPECT_EQ(makeEngineTrackMetadata(std::nullopt), std::nullopt);
    EXPECT_EQ(makeEngineTrackMetadata(TrackMetadata::empty()), std::nullopt);
    TrackMetadata zeroByteArt;
    zeroByteArt.artworkPNG = QByteArray();
    EXPECT_EQ(makeEngineTrackMetadata(zeroByteArt), std::nullopt);

    // The engine's form holds the artwork as a byte vector, so the last comparison converts kPNG
    // to match.
    const auto full = makeEngineTrackMetadata(fullTags());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->title, "Night Drive");
    EXPECT_EQ(full->artist, "Ölmez & Søn");
    EXPECT_EQ(full->album, "Late Sets");
    EXPECT_EQ(full->genre, "House");
    EXPECT_EQ(full->comment, "mastered");
    EXPECT_EQ(full->year, "1999");
    EXPECT_EQ(full->trackNumber, "3/12");
    EXPECT_EQ(full->artworkData, std::vector<uint8_t>(kPNG.begin(), kPNG.end()));

    // Only a year: the other texts go as empty strings, and there is no artwork.
    TrackMetadata onlyYear;
    onlyYear.year = "1999";
    const auto year = makeEngineTrackMetadata(onlyYear);
    ASSERT_TRUE(year);
    EXPECT_EQ(year->title, "");
    EXPECT_EQ(year->trackNumber, "");
    EXPECT_EQ(year->year, "1999");
    EXPECT_EQ(year->artworkData, std::nullopt);
}

// Through the bridge, the tags reach the exported file; empty tags leave it without any.
TEST(TrackMetadata, ExportWritesTheTagsIntoTheFile) {
    HostBridge bridge;
    const std::string source =
        apptest::writeTestWav("tags.wav", testaudio::sine(440, 0.5, 44100, 44100));
    // The export calls below name only a destination, so the source has to be open in this bridge
    // before the first of them.
    auto opened = bridge.open(QUrl::fromLocalFile(QString::fromStdString(source)).toString());
    ASSERT_TRUE(apptest::waitUntil([&] { return opened.isFinished(); }));
    ASSERT_TRUE(opened.result().ok());

    TrackMetadata onlyYear;
    onlyYear.year = "1987";
    struct Case {
        const char* file;
        TrackMetadata tags;
        std::vector<std::string> present, absent;
    };
    // The four-letter names are the ids that WAV files use in their LIST chunk: INAM is the title,
    // IART the artist, ICRD the date. An id listed as absent shows that an empty text gets no
    // entry, instead of an empty one.
    const Case cases[] = {
        {"full.wav",
         fullTags(),
         {"LIST", "INAM", "Night Drive", "IART", "ICRD", "1999", "ITRK"},
         {}},
        {"year.wav", onlyYear, {"ICRD", "1987"}, {"INAM", "IART"}},
        {"none.wav", TrackMetadata::empty(), {}, {"LIST", "INAM", "ICRD"}},
    };
    testaudio::TempDir dir;
    for (const Case& c : cases) {
        const QString path = QString::fromStdString(dir.file(c.file));
        // The empty tags of the last case become nullopt here, so that export runs without any
        // metadata.
        auto exported = bridge.exportWAV(QUrl::fromLocalFile(path).toString(), 0, 0, 0, 0, 0,
                                         makeEngineTrackMetadata(c.tags));
        ASSERT_TRUE(apptest::waitUntil([&] { return exported.isFinished(); }));
        ASSERT_TRUE(exported.result().ok()) << exported.result().error().message;
        const auto bytes = testaudio::fileBytes(path.toStdString());
        // Without bytes the checks for absent texts would all pass and prove nothing.
        ASSERT_FALSE(bytes.empty());
        for (const auto& text : c.present) EXPECT_TRUE(contains(bytes, text)) << c.file << text;
        for (const auto& text : c.absent) EXPECT_FALSE(contains(bytes, text)) << c.file << text;
    }
}

// Texts are cut to what a tag holds (never inside a character) and an oversized cover is left
// out, each change named; tags within the caps pass unchanged.
TEST(TrackMetadata, TagsAreCappedAtWhatATagHolds) {
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E"); // one character, two UTF-16 units
    struct Case {
        QString title;
        qsizetype artworkBytes;
        QString expectedTitle;
        bool artworkKept;
        QStringList changes;
    };
    const QString full(kMaxTagTextCharacters, u'a');
    // Characters are counted, not UTF-16 units: 1,023 letters and one clef are 1,025 units but
    // 1,024 characters, and pass unchanged. The cover limit is inclusive, and one byte more drops
    // the cover whole. The message then shows 5.0 MB twice, because that byte vanishes in the
    // rounding.
    const Case cases[] = {
        {u"Night Drive"_qs, 1000, u"Night Drive"_qs, true, {}},
        {full, kMaxCoverArtBytes, full, true, {}},
        {full + u"b"_qs, 0, full, false, {u"title cut to 1,024 characters"_qs}},
        {QString(16 << 20, u'x'),
         0,
         QString(kMaxTagTextCharacters, u'x'),
         false,
         {u"title cut to 1,024 characters"_qs}},
        // 1,023 letters then a two-unit character: 1,024 characters, kept whole.
        {QString(kMaxTagTextCharacters - 1, u'a') + clef,
         0,
         QString(kMaxTagTextCharacters - 1, u'a') + clef,
         false,
         {}},
        {QString(kMaxTagTextCharacters - 1, u'a') + clef + clef,
         0,
         QString(kMaxTagTextCharacters - 1, u'a') + clef,
         false,
         {u"title cut to 1,024 characters"_qs}},
        {u"t"_qs,
         kMaxCoverArtBytes + 1,
         u"t"_qs,
         false,
         {u"cover art left out (5.0 MB; at most 5.0 MB)"_qs}},
    };
    for (const Case& c : cases) {
        TrackMetadata tags;
        tags.title = c.title;
        tags.comment = u"kept"_qs;
        // A size of 0 means that no artwork is set, so false for artworkKept in those cases only
        // says that none appears.
        if (c.artworkBytes > 0) tags.artworkPNG = QByteArray(c.artworkBytes, 'p');
        const CappedTags capped = capTrackMetadata(tags);
        EXPECT_EQ(capped.tags.title, c.expectedTitle) << c.title.size();
        EXPECT_EQ(capped.tags.comment, u"kept"_qs);
        EXPECT_EQ(capped.tags.artworkPNG.has_value(), c.artworkKept) << c.artworkBytes;
        // Compares the full list, so a tag that was left alone must not be reported as changed
        // either.
        EXPECT_EQ(capped.changes, c.changes) << c.title.size();
    }
}

// Whatever set them, tags over the caps never reach a written file: an MP3 of half a second
// with a 16 MB title and a 6 MB cover stays small.
TEST(TrackMetadata, ExportNeverWritesOversizedTags) {
    HostBridge bridge;
    const std::string source =
        apptest::writeTestWav("huge-tags.wav", testaudio::sine(440, 0.5, 44100, 44100));
    auto opened = bridge.open(QUrl::fromLocalFile(QString::fromStdString(source)).toString());
    ASSERT_TRUE(apptest::waitUntil([&] { return opened.isFinished(); }));
    ASSERT_TRUE(opened.result().ok());
    TrackMetadata huge;
    huge.title = QString(16 << 20, u'T');
    // The copy detaches on append, so kPNG stays as it is. The cover comes to 6,000,016 bytes,
    // over the cap.
    QByteArray cover = kPNG;
    cover.append(QByteArray(6'000'000, '\0'));
    huge.artworkPNG = cover;
    testaudio::TempDir dir;
    const QString path = QString::fromStdString(dir.file("huge.mp3"));
    auto exported = bridge.exportMP3(QUrl::fromLocalFile(path).toString(), 0, 1, 0, 2, 0, 0, 0,
                                     makeEngineTrackMetadata(huge));
    ASSERT_TRUE(apptest::waitUntil([&] { return exported.isFinished(); }));
    ASSERT_TRUE(exported.result().ok()) << exported.result().error().message;
    const auto bytes = testaudio::fileBytes(path.toStdString());
    // The lower bound rules out an empty file and the upper one, 65,536 bytes, any trace of the 6
    // MB cover or the full title. The search then shows that the title was cut to its cap and not
    // dropped.
    EXPECT_GT(bytes.size(), 1000u);
    EXPECT_LT(bytes.size(), 64u * 1024u);
    EXPECT_TRUE(contains(bytes, std::string(kMaxTagTextCharacters, 'T')));
}
