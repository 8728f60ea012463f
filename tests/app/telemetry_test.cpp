// The telemetry recorder: the install id, the opt-out read at start, each event of the vocabulary
// with its fields in the outbox, error records, and what never reaches a record.
#include "base/app_settings.h"
#include "base/telemetry.h"

#include "bridge/qb_error.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace morrowdale;

namespace {

class TelemetryTest : public ::testing::Test {
  protected:
    TelemetryTest() {
        Telemetry::resetForTesting();
        QFile::remove(Telemetry::outboxPath());
        AppSettings settings;
        settings.remove(QString::fromLatin1(Telemetry::kOptOutKey));
        settings.remove(QString::fromLatin1(Telemetry::kInstallIDKey));
    }
    ~TelemetryTest() override { Telemetry::resetForTesting(); }

    static QList<QJsonObject> records() {
        QFile file(Telemetry::outboxPath());
        QList<QJsonObject> all;
        if (!file.open(QIODevice::ReadOnly)) return all;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty()) all.append(QJsonDocument::fromJson(line).object());
        return all;
    }
};

} // namespace

TEST_F(TelemetryTest, OptOutKeepsEverythingOutButStillMakesTheInstallID) {
    AppSettings().setBool(QString::fromLatin1(Telemetry::kOptOutKey), true);
    Telemetry::configure();
    EXPECT_FALSE(Telemetry::isConfigured());
    const auto id = AppSettings().stringValue(QString::fromLatin1(Telemetry::kInstallIDKey));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36);
    EXPECT_EQ(*id, id->toUpper());
    Telemetry::logEvent(Telemetry::Event::appLaunched);
    Telemetry::recordError({u"d"_qs, 2, u"x"_qs}, u"export"_qs);
    EXPECT_FALSE(QFileInfo::exists(Telemetry::outboxPath()));
}

TEST_F(TelemetryTest, EventsAndErrorsReachTheOwnerOnlyOutbox) {
    AppSettings().setString(QString::fromLatin1(Telemetry::kInstallIDKey), u"any text"_qs);
    Telemetry::logEvent(Telemetry::Event::appLaunched); // before configure: dropped
    Telemetry::configure();
    Telemetry::configure(); // a second call changes nothing
    ASSERT_TRUE(Telemetry::isConfigured());
    EXPECT_EQ(AppSettings().stringValue(QString::fromLatin1(Telemetry::kInstallIDKey)),
              u"any text"_qs);

    Telemetry::logEvent(Telemetry::Event::appLaunched);
    Telemetry::logEvent(Telemetry::Event::audioLoaded,
                        QVariantMap{{u"duration_sec"_qs, 31}, {u"extension"_qs, u"wav"_qs}});
    Telemetry::recordError({u"com.quillbarrow.host"_qs, 2, u"could not decode"_qs},
                           u"audio.decode"_qs,
                           QVariantMap{{u"extension"_qs, u"mp3"_qs},
                                       {u"underlying"_qs, u"replaced"_qs},
                                       {u"originalDomain"_qs, u"replaced"_qs}});
    const QList<QJsonObject> all = records();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0][u"name"_qs].toString(), u"app_launched"_qs);
    EXPECT_FALSE(all[0].contains(u"parameters"_qs)); // no parameters: no object at all
    EXPECT_EQ(all[0][u"installID"_qs].toString(), u"any text"_qs);
    EXPECT_EQ(all[1][u"name"_qs].toString(), u"audio_loaded"_qs);
    EXPECT_EQ(all[1][u"parameters"_qs][u"duration_sec"_qs].toInt(), 31);
    EXPECT_EQ(all[1][u"parameters"_qs][u"extension"_qs].toString(), u"wav"_qs);
    EXPECT_EQ(all[2][u"type"_qs].toString(), u"error"_qs);
    EXPECT_EQ(all[2][u"domain"_qs].toString(), u"audio.decode"_qs);
    EXPECT_EQ(all[2][u"code"_qs].toInt(), 2);
    const QJsonObject info = all[2][u"userInfo"_qs].toObject();
    EXPECT_EQ(info[u"underlying"_qs].toString(), u"could not decode"_qs);
    EXPECT_EQ(info[u"originalDomain"_qs].toString(), u"com.quillbarrow.host"_qs);
    EXPECT_EQ(info[u"extension"_qs].toString(), u"mp3"_qs);

    struct stat file {};
    ASSERT_EQ(::stat(QFile::encodeName(Telemetry::outboxPath()).constData(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    struct stat folder {};
    ASSERT_EQ(
        ::stat(QFile::encodeName(QFileInfo(Telemetry::outboxPath()).absolutePath()).constData(),
               &folder),
        0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(TelemetryTest, VocabularyInOrder) {
    const char* names[] = {"app_launched",        "audio_loaded",        "audio_exported",
                           "project_saved",       "project_opened",      "agent_analyze_started",
                           "agent_step_approved", "agent_step_skipped",  "agent_refresh_plan",
                           "tool_applied",        "goal_target_changed", "llm_provider_selected"};
    for (int i = 0; i < 12; ++i)
        EXPECT_STREQ(Telemetry::rawName(static_cast<Telemetry::Event>(i)), names[i]);
}

TEST(TelemetryScrub, PathsFileNamesAndKeysNeverReachARecord) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"sf_open failed: /home/ann/Music/My Mix.wav", "sf_open failed: <path>"},
        {"cannot open /home/ann/Acme Secret Project/Doe Tape 3.wav: gone",
         "cannot open <path>: gone"},
        {"no folder /srv/Acme Secret Project", "no folder <path>"},
        {"read /srv/Acme Secret Project/Doe Tape 3.wav at 3.5 s", "read <path> at 3.5 s"},
        {"Opened Doe Tape 3.wav in 2 s", "<file> in 2 s"},
        {"cannot read \"/tmp/a b/c.flac\": gone", "cannot read <name>: gone"},
        {"decode failed for set.mp3 at 3.5 s", "decode failed for <file> at 3.5 s"},
        {"~/x/y.mdproj is no project", "<path> is no project"},
        {"key sk-ant-abcdefghijklmnopqrstuvwxyz0123 refused", "key <redacted> refused"},
        // Names hold parentheses, apostrophes and semicolons: the whole path goes, not words.
        {"cannot open /home/ann/Mixes/Jane (2024)/set.wav: gone", "cannot open <path>: gone"},
        {"no folder /home/ann/Ann's mixes", "no folder <path>"},
        {"cannot read /home/ann/Ann's mixes/set.flac: it's locked",
         "cannot read <path>: it's locked"},
        {"write /srv/set; draft/Jane (2024) final.mp3 at 3.5 s", "write <path> at 3.5 s"},
        {"no project in Mixes/Jane (2024); draft", "no project in <path>"},
        {"Opened Jane (2024) Tape 3.wav in 2 s", "<file> in 2 s"},
        {"HTTP 500: server busy", "HTTP 500: server busy"},
        {"Wait for the current audio operation to finish.",
         "Wait for the current audio operation to finish."},
    };
    for (const Case& c : cases) {
        const QString out = Telemetry::scrubbed(QString::fromUtf8(c.in));
        EXPECT_EQ(out, QString::fromUtf8(c.out)) << c.in;
    }
}
