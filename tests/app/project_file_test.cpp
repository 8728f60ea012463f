// The project file container and its metadata records: the layout as written, every decode error
// in the order the checks run, the legacy magic, the required, optional and null rules of the
// records, and numbers JSON cannot hold.
#include "base/float_wav.h"
#include "core/project_file.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cmath>
#include <limits>

using namespace morrowdale;
using Kind = ProjectFile::DecodeError::Kind;
using json = nlohmann::json;

namespace {

// Checks the project file container from both ends: a filled metadata record is encoded and
// decoded again, and hand-built files carry the faults that encode would not write. The small
// builders here feed this: one makes the 16-byte header, one wraps JSON text in a valid header,
// and one reduces a decode to its error. Tests of the metadata rules start from the minimal JSON
// and change one thing, so a refusal can be traced to that change. The last test covers the float
// WAV header separately.
ProjectMetadata fullMetadata() {
    ProjectMetadata m;
    // A quarter is exact in binary, so the value prints as 787000000.25 and the round-trip test
    // can compare the text itself.
    m.savedAt = 787000000.25;
    m.sourceFilename = u"Set.wav"_qs;
    m.goal = {u"club"_qs, -9.0, u"warm"_qs};
    m.editCursorFrame = 4410;
    m.selection = PersistedSelection{100, 200};
    m.viewport = {1000, 36.75};
    m.history = json::array({{{"turn", 1}, {"tool", "trim_gain"}}});
    m.setOverview = nlohmann::json{{"summary", "two decks"}};
    PersistedPlan plan;
    plan.turn = 2;
    plan.reasoning = u"too quiet"_qs;
    plan.currentIndex = 1;
    plan.steps.append({AgentPlanStep::Kind::applyTool, {{"tool", "limiter"}}, {u"clamped"_qs}});
    plan.steps.append({AgentPlanStep::Kind::finalize, json::object(), {}});
    m.plan = plan;
    m.mixCheck =
        PersistedMixCheck{json::array({{{"kind", "gap"}, {"start", 1.5}, {"end", 2}}}), true};
    TrackMetadata tags;
    tags.title = u"Night Set"_qs;
    // The length is given and the first byte is not valid UTF-8 by itself, so the round trip also
    // shows that artwork survives being carried in JSON text.
    tags.artworkPNG = QByteArray("\x89PNG", 4);
    m.trackTags = tags;
    return m;
}

// Layout: 8 bytes of magic, then version and JSON length as little-endian 32-bit numbers, 16 bytes
// in all. The magic must point to at least 8 bytes; the explicit count keeps its zero bytes, where
// a plain C string would end at the first one.
QByteArray header(const char* magic, uint32_t version, uint32_t length) {
    QByteArray out(magic, 8);
    char bytes[4];
    qToLittleEndian<quint32>(version, bytes);
    out.append(bytes, 4);
    qToLittleEndian<quint32>(length, bytes);
    out.append(bytes, 4);
    return out;
}

// The length counts the bytes of the text, not the four bytes of stand-alone audio after it. Tests
// chop exactly those four to get a file that ends with its JSON.
QByteArray withJSON(const std::string& text, const char* magic = "MDPROJ\0\0") {
    return header(magic, 1, uint32_t(text.size())) + QByteArray::fromStdString(text) +
           QByteArray("RIFF");
}

// Gives nullopt when the file decodes, so a table can hold the expected outcome of good and bad
// files in one optional.
std::optional<ProjectFile::DecodeError> errorOf(const QByteArray& file) {
    auto decoded = ProjectFile::decode(file);
    if (!decoded) return decoded.error();
    return std::nullopt;
}

// Why an encoding failed; empty when it did not.
template <typename T> QString failureText(const Result<T, Failure>& encoded) {
    return encoded ? QString() : encoded.error().text;
}

// Holds the required keys and nothing else. Taking any more away makes the decode fail, so new
// required keys must be added here too.
const std::string kMinimal = R"({"savedAt":1,"goal":{"target":"club"},"editCursorFrame":0,)"
                             R"("viewport":{"startFrame":0,"framesPerPixel":1}})";

} // namespace

TEST(ProjectFile, RoundTripsEveryFieldWithTheCurrentMagic) {
    const ProjectMetadata m = fullMetadata();
    const QByteArray audio("RIFF....WAVEdata", 16);
    const auto file = ProjectFile::encode(m, audio);
    ASSERT_TRUE(file);
    // Both sides need the count of 8, as the last two bytes of the magic are zeros.
    EXPECT_EQ(file->left(8), QByteArray("MDPROJ\0\0", 8));
    EXPECT_EQ(qFromLittleEndian<quint32>(file->constData() + 8), 1u);
    const uint32_t n = qFromLittleEndian<quint32>(file->constData() + 12);
    // Header, JSON and audio follow each other with no padding and nothing after them.
    EXPECT_EQ(file->size(), 16 + qsizetype(n) + audio.size());
    // Compact, in declaration order, absent fields left out.
    const QByteArray text = file->mid(16, n);
    EXPECT_TRUE(text.startsWith(R"({"savedAt":787000000.25,"sourceFilename":"Set.wav","goal":)"));
    // No text in the fixture contains these letters, so a hit could only be an absent field
    // written as null.
    EXPECT_FALSE(text.contains("null"));
    EXPECT_FALSE(text.contains('\n'));

    auto decoded = ProjectFile::decode(*file);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->metadata, m);
    EXPECT_EQ(decoded->audio, audio);

    // The legacy magic reads the same; writing it back gives the current magic.
    QByteArray legacy = *file;
    // Eight bytes replace eight, so version, length and JSON keep their offsets.
    legacy.replace(0, 8, QByteArray("QBPROJ\0\0", 8));
    auto old = ProjectFile::decode(legacy);
    ASSERT_TRUE(old.ok());
    const auto& contents = old.value();
    EXPECT_EQ(ProjectFile::encode(contents.metadata, contents.audio), file);
}

TEST(ProjectFile, DecodeErrorsComeInTheDesignedOrder) {
    const QByteArray good = withJSON(kMinimal);
    // Several cases carry more than one fault to pin which check wins. Three bytes are truncated
    // before any magic is judged; "NOPE" with version 9 reports the magic; version 2 with a length
    // of 2^31 reports the version, and only then is the length compared with the file. The largest
    // length guards the sum: 16 + 4294967295 wraps to 15 in 32 bits, which would seem to fit this
    // 16-byte file.
    struct Case {
        const char* name;
        QByteArray file;
        std::optional<ProjectFile::DecodeError> expected;
        QString description;
    } cases[] = {
        {"empty", {}, ProjectFile::DecodeError{Kind::truncated}, u"project file is truncated"_qs},
        {"short, no magic", QByteArray("XYZ"), ProjectFile::DecodeError{Kind::truncated}, {}},
        {"bad magic", header("MDPROX\0\0", 1, 0), ProjectFile::DecodeError{Kind::badMagic},
         u"file is not a Morrowdale project"_qs},
        {"magic without its zero bytes",
         header("MDPROJ\0X", 1, 0),
         ProjectFile::DecodeError{Kind::badMagic},
         {}},
        {"bad magic before bad version",
         header("NOPE\0\0\0\0", 9, 1u << 31),
         ProjectFile::DecodeError{Kind::badMagic},
         {}},
        {"version 2", header("MDPROJ\0\0", 2, 1u << 31),
         ProjectFile::DecodeError{Kind::unsupportedVersion, 2},
         u"unsupported project version: 2"_qs},
        {"length past the end",
         header("MDPROJ\0\0", 1, 100) + QByteArray(99, ' '),
         ProjectFile::DecodeError{Kind::truncated},
         {}},
        {"largest length",
         header("MDPROJ\0\0", 1, 0xFFFFFFFFu),
         ProjectFile::DecodeError{Kind::truncated},
         {}},
        {"ends after the JSON", good.chopped(4), std::nullopt, {}},
        {"whole file", good, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.file), c.expected) << c.name;
        // An empty description means it is not compared. Give one only to a case that expects an
        // error, since the error is dereferenced here.
        if (!c.description.isEmpty()) EXPECT_EQ(errorOf(c.file)->description(), c.description);
    }
    // Missing audio is no decode error; it comes back as an empty array.
    const auto empty = ProjectFile::decode(good.chopped(4));
    EXPECT_TRUE(empty.value().audio.isEmpty());
    // N = 0: an empty block is no JSON.
    const auto noJSON = errorOf(header("MDPROJ\0\0", 1, 0));
    ASSERT_TRUE(noJSON);
    EXPECT_EQ(noJSON->kind, Kind::badJSON);
    // Only the prefix is fixed, because the parser's own message follows it.
    EXPECT_TRUE(noJSON->description().startsWith(u"project metadata could not be parsed: "_qs));
}

TEST(ProjectMetadata, RequiredOptionalAndNullRules) {
    // The header around the text is valid, so an error here comes from the metadata.
    auto decode = [](const std::string& text) { return errorOf(withJSON(text)); };
    const auto minimal = ProjectFile::decode(withJSON(kMinimal));
    ASSERT_TRUE(minimal.ok());
    const ProjectMetadata& m = minimal->metadata;
    EXPECT_EQ(m.goal.target, u"club"_qs);
    EXPECT_FALSE(m.sourceFilename || m.selection || m.history || m.setOverview || m.plan ||
                 m.mixCheck || m.trackTags || m.goal.targetLUFS || m.goal.notes);

    json base = json::parse(kMinimal);
    // The cursor cases mark the limits of a whole number: 2.0 is taken although JSON holds it as a
    // float, 1.5 is refused for its fraction, and 1e300 has no fraction but lies outside 64 bits.
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        bool decodes;
    } cases[] = {
        {"nulls read as absent",
         [](json& j) {
             for (const char* key : {"sourceFilename", "selection", "history", "setOverview",
                                     "plan", "mixCheck", "trackTags"})
                 j[key] = nullptr;
             j["goal"]["notes"] = nullptr;
         },
         true},
        {"unknown keys are ignored",
         [](json& j) {
             j["later"] = {{"x", 1}};
         },
         true},
        {"a whole number with a fraction part", [](json& j) { j["editCursorFrame"] = 2.0; }, true},
        {"goal without target", [](json& j) { j["goal"].erase("target"); }, false},
        {"viewport without framesPerPixel", [](json& j) { j["viewport"].erase("framesPerPixel"); },
         false},
        {"missing savedAt", [](json& j) { j.erase("savedAt"); }, false},
        {"null required key", [](json& j) { j["editCursorFrame"] = nullptr; }, false},
        {"cursor as text", [](json& j) { j["editCursorFrame"] = "12"; }, false},
        {"cursor with a fraction", [](json& j) { j["editCursorFrame"] = 1.5; }, false},
        {"cursor beyond 64 bits", [](json& j) { j["editCursorFrame"] = 1e300; }, false},
        {"selection without its end",
         [](json& j) {
             j["selection"] = {{"startFrame", 1}};
         },
         false},
        {"history that is no array",
         [](json& j) {
             // The single pair in braces becomes the object {"turn": 1}; an array of records needs
             // json::array, as in the full fixture.
             j["history"] = {{"turn", 1}};
         },
         false},
        {"plan step of an unknown kind",
         [](json& j) {
             // The keys are those of a valid plan, leaving the unknown kind as the reason for
             // refusal.
             j["plan"] = {{"turn", 1},
                          {"currentIndex", 0},
                          {"steps",
                           {{{"kind", "explode"},
                             {"step", json::object()},
                             {"adjustments", json::array()}}}}};
         },
         false},
        {"flags without current",
         [](json& j) {
             j["mixCheck"] = {{"flags", json::array()}};
         },
         false},
        {"tags of the wrong type",
         [](json& j) {
             j["trackTags"] = {{"title", 5}};
         },
         false},
        {"not an object", [](json& j) { j = json::array(); }, false},
    };
    for (const Case& c : cases) {
        // Each case changes a fresh copy, so the changes do not add up.
        json changed = base;
        c.change(changed);
        const auto error = decode(changed.dump());
        EXPECT_EQ(!error, c.decodes) << c.name;
        // Well-formed JSON that breaks a rule has the same kind as text that does not parse.
        if (error) EXPECT_EQ(error->kind, Kind::badJSON) << c.name;
    }
    EXPECT_EQ(decode("{not json")->kind, Kind::badJSON);
    // Deep nesting is refused, not recursed into.
    EXPECT_EQ(decode(std::string(100000, '[') + std::string(100000, ']'))->kind, Kind::badJSON);
}

// A project built to stall the window (a flag list or a plan far longer than a session makes,
// notes of megabytes) is refused where it is read, naming what is too long; at the caps it reads.
TEST(ProjectMetadata, ListsAndTextsPastTheirCapsAreRefused) {
    const json flag = {{"kind", "gap"}, {"start", 1.5}, {"end", 2}};
    const json step = {
        {"kind", "finalize"}, {"step", json::object()}, {"adjustments", json::array()}};
    const auto with = [](const std::function<void(json&)>& change) {
        json j = json::parse(kMinimal);
        change(j);
        return ProjectFile::decode(withJSON(j.dump()));
    };
    using Change = std::function<void(json&)>;
    const auto flags = [&](size_t n) -> Change {
        // The count is copied because the returned function outlives this call; the flag may stay
        // a reference, as it lives until the test ends.
        return [&, n](json& j) {
            // The parentheses matter: they ask for n copies of the flag, where braces would list
            // two elements.
            j["mixCheck"] = {{"flags", json::array_t(n, flag)}, {"current", true}};
        };
    };
    const auto steps = [&](size_t n) -> Change {
        return [&, n](json& j) {
            j["plan"] = {{"turn", 1}, {"currentIndex", 0}, {"steps", json::array_t(n, step)}};
        };
    };
    const auto notes = [](size_t bytes) -> Change {
        // Each letter is one byte in UTF-8, so the count is also the size the cap measures.
        return [bytes](json& j) { j["goal"]["notes"] = std::string(bytes, 'n'); };
    };
    for (const Change& change : {flags(5'000), steps(200), notes(64 * 1024)})
        EXPECT_TRUE(with(change).ok());
    // Each entry is one past its cap, such as 65536 + 1 = 65537 bytes, and the message must name
    // the path, the size found and the limit.
    const std::pair<Change, const char*> refused[] = {
        {flags(5'001), "mixCheck.flags holds 5001 entries, more than the 5000 a project may "
                       "hold"},
        {steps(201), "plan.steps holds 201 entries, more than the 200 a project may hold"},
        {notes(64 * 1024 + 1),
         "goal.notes is a text of 65537 bytes, more than the 65536 a project may hold"},
    };
    for (const auto& [change, text] : refused) {
        const auto decoded = with(change);
        ASSERT_FALSE(decoded.ok()) << text;
        const ProjectFile::DecodeError* error = &decoded.error();
        EXPECT_EQ(error->kind, Kind::badJSON);
        EXPECT_TRUE(error->underlying.contains(QString::fromUtf8(text)))
            << error->underlying.toStdString();
    }
}

// JSON has no infinity or NaN, and nlohmann::json dumps them as null. Refusing at encode keeps a
// required number from being saved as a null that decode would then reject.
TEST(ProjectMetadata, NumbersThatAreNotFiniteCannotBeWritten) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ProjectMetadata m = fullMetadata();
    m.viewport.framesPerPixel = std::numeric_limits<double>::infinity();
    auto encoded = ProjectFile::encode(m, {});
    EXPECT_FALSE(encoded);
    // On an unexpected success this is an empty text, so the next check fails without reading an
    // error that is not there.
    QString error = failureText(encoded);
    EXPECT_TRUE(error.contains(u"viewport.framesPerPixel"_qs)) << error.toStdString();
    // Starting again from the fixture removes the infinity, leaving the NaN as the only bad value.
    m = fullMetadata();
    // Placed inside free-form JSON to show that the search goes into nested values and reports the
    // path with its index.
    m.history = json::array({{{"cost", nan}}});
    encoded = ProjectFile::encode(m, {});
    EXPECT_FALSE(encoded);
    error = failureText(encoded);
    EXPECT_TRUE(error.contains(u"history[0].cost"_qs)) << error.toStdString();
}

TEST(ProjectMetadata, EmptyStateWritesNoOptionalKeys) {
    ProjectMetadata m;
    m.goal.target = u"streaming"_qs;
    const auto text = encodeProjectMetadata(m);
    ASSERT_TRUE(text);
    // Parsing lets the loop test top-level keys, which a search of the text could confuse with
    // nested ones.
    const json j = json::parse(text->toStdString());
    for (const char* key :
         {"selection", "history", "mixCheck", "trackTags", "plan", "setOverview", "sourceFilename"})
        EXPECT_FALSE(j.contains(key)) << key;
}

TEST(FloatWavHeader, DescribesFloatSamplesUpToTheRiffLimit) {
    const auto header = floatWavHeader(2, 44100, 1000);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->size(), 58);
    EXPECT_EQ(header->left(4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 58 - 8 = 50 of header, plus 1000 frames × 2
    // channels × 4 bytes = 8000.
    EXPECT_EQ(qFromLittleEndian<quint32>(header->constData() + 4), 50u + 8000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(header->constData() + 20), 3); // IEEE float
    EXPECT_EQ(qFromLittleEndian<quint16>(header->constData() + 22), 2);
    EXPECT_EQ(qFromLittleEndian<quint32>(header->constData() + 24), 44100u);
    EXPECT_EQ(qFromLittleEndian<quint16>(header->constData() + 34), 32);
    EXPECT_EQ(header->mid(50, 4), "data");
    EXPECT_EQ(qFromLittleEndian<quint32>(header->constData() + 54), 8000u);

    // Three hours of 96 kHz stereo floats pass the 4 GiB a RIFF header can describe.
    const auto tooLong = floatWavHeader(2, 96000, uint64_t(3) * 3600 * 96000);
    // 3 × 3600 × 96000 is 1036800000 frames, which fits 32 bits, but at 8 bytes a frame it is
    // 8294400000 bytes. Cut to 32 bits that would pass as 3999432704, so the size must be worked
    // out in 64 bits.
    EXPECT_FALSE(tooLong);
    EXPECT_EQ(failureText(tooLong), u"the audio is too long for a WAV file (4 GiB)"_qs);
    // Zero channels are refused as well, however short the audio.
    EXPECT_FALSE(floatWavHeader(0, 44100, 10));
}
