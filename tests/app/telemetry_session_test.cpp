// One session of the application with telemetry on, end to end with the real engine: a file
// opened, exported, saved as a project and reopened, each kind of failure, a provider picked and a
// key checked; then the outbox holds each event with its fields and error records with their
// domains, and no line names a path, a file or the key.
#include "app_environment_fixture.h"
#include "loaded_audio.h"
#include "support/await_future.h"
#include "support/llm_test_support.h"

#include "base/app_settings.h"
#include "base/flow.h"
#include "base/telemetry.h"
#include "export/export_options.h"
#include "settings/api_provider_form_model.h"
#include "settings/provider_selection.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace morrowdale;

namespace {

constexpr uint32_t kRate = 44100;

// Reads the outbox as one JSON object per line, skipping the empty piece that split() leaves after
// a final newline. The untouched bytes go to `raw` for the search at the end of the test; if the
// file cannot be opened, `raw` keeps its value and the list is empty.
QList<QJsonObject> outbox(QByteArray* raw) {
    QFile file(Telemetry::outboxPath());
    QList<QJsonObject> all;
    if (!file.open(QIODevice::ReadOnly)) return all;
    *raw = file.readAll();
    for (const QByteArray& line : raw->split('\n'))
        if (!line.isEmpty()) all.append(QJsonDocument::fromJson(line).object());
    return all;
}

// The earliest matching line wins. With no match the result is an empty object, whose fields read
// as empty strings or 0, so a missing record shows up as a failed comparison with a non-empty
// value.
QJsonObject find(const QList<QJsonObject>& all, const QString& field, const QString& value) {
    for (const QJsonObject& record : all)
        if (record[field].toString() == value) return record;
    return {};
}

class TelemetrySession : public apptest::LLMTest {};

} // namespace

// All the steps run first and the outbox is read once afterwards. ASSERT guards steps that later
// ones build on, such as the save before the reopen; the deliberate failures use EXPECT_FALSE, so
// the session carries on to produce the remaining records.
TEST_F(TelemetrySession, EveryRecordHasItsFieldsAndNoPathFileOrKey) {
    Telemetry::resetForTesting();
    // Records left by an earlier test would otherwise be found first by find().
    QFile::remove(Telemetry::outboxPath());
    // A stored opt-out has to go before configure(), so that the session starts with telemetry
    // allowed.
    AppSettings().remove(QString::fromLatin1(Telemetry::kOptOutKey));
    Telemetry::configure();
    ASSERT_TRUE(Telemetry::isConfigured());

    AppEnvironment state(apptest::environment());
    // 44100 * 3 / 2 is 66150 frames, exactly 1.5 s, which puts the reported duration on a rounding
    // boundary.
    const auto tone = testaudio::sine(440.0, 0.3, kRate, size_t(kRate) * 3 / 2, 2);
    const std::string wav = apptest::writeTestWav("Secret Mix Name.wav", tone, kRate);
    ASSERT_TRUE(apptest::openAndSettle(state, wav));

    const QString folderPath = apptest::sandboxPath();
    ExportOptions options;
    // Differs from the source's 44100, so the checks can tell sample_rate from source_rate in the
    // export event.
    options.sampleRate = 48000;
    ASSERT_TRUE(apptest::finished(
        state.audioExport().exportAudio(folderPath + u"/Secret Export Name.wav"_qs, options)));
    ExportOptions mp3;
    // The failing export uses another format than the successful one, which ties the error record
    // to this attempt.
    mp3.format = ExportOptions::Format::mp3;
    EXPECT_FALSE(apptest::finished(
        state.audioExport().exportAudio(u"/nonexistent-folder/Secret Export Name.mp3"_qs, mp3)));
    const QString project = folderPath + u"/Secret Project Name.mdproj"_qs;
    ASSERT_TRUE(apptest::finished(state.projects().save(project)));
    EXPECT_FALSE(apptest::finished(state.projects().save(u"/nonexistent-folder/x.mdproj"_qs)));
    ASSERT_TRUE(apptest::finished(state.projects().open(project)));
    apptest::settle(state);
    // Plain text under an audio extension. The same file serves two failures: first opened as
    // audio, then as a project.
    QFile broken(folderPath + u"/Secret Broken Name.flac"_qs);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not audio at all");
    broken.close();
    EXPECT_FALSE(apptest::finished(state.opening().open(broken.fileName())));
    apptest::settle(state);
    EXPECT_FALSE(apptest::finished(state.projects().open(broken.fileName())));
    apptest::settle(state);

    ProviderSelection{LLMProviderCategory::apiKey, LLMProviderVendor::openai}.apply();
    apptest::FakeHttpServer server;
    // The reply must be queued before validation sends its request; the 401 makes the key check
    // end in the failed state.
    server.enqueue(401, "{}");
    // All the base URLs lead to the local server, so the made-up key is sent nowhere else.
    APIProviderFormModel form(apiProviderSpec(
        LLMProviderVendor::openai, {server.baseURL(), server.baseURL(), server.baseURL()}));
    const QString key = u"sk-proj-THISKEYMUSTNEVERLEAVE0123456789"_qs;
    form.setKey(key);
    start(form.validate());
    // validate() was started without keeping a result, so its end is seen through the form's
    // state. The form and the server must both outlive this wait.
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return form.state().kind == APIProviderFormModel::ValidateState::Case::failed; }));

    QByteArray raw;
    // Taken before the reset below, so the checks work on a copy in memory.
    const QList<QJsonObject> all = outbox(&raw);
    Telemetry::resetForTesting();

    const QJsonObject loaded =
        find(all, u"name"_qs, u"audio_loaded"_qs)[u"parameters"_qs].toObject();
    EXPECT_EQ(loaded[u"duration_sec"_qs].toInt(), 2); // 1.5 s: halves away from zero
    EXPECT_EQ(loaded[u"sample_rate"_qs].toInt(), int(kRate));
    EXPECT_EQ(loaded[u"channels"_qs].toInt(), 2);
    EXPECT_EQ(loaded[u"extension"_qs].toString(), u"wav"_qs);
    const QJsonObject exported =
        find(all, u"name"_qs, u"audio_exported"_qs)[u"parameters"_qs].toObject();
    EXPECT_EQ(exported[u"format"_qs].toString(), u"WAV"_qs);
    EXPECT_EQ(exported[u"channels"_qs].toString(), u"Stereo"_qs);
    EXPECT_EQ(exported[u"sample_rate"_qs].toInt(), 48000);
    EXPECT_EQ(exported[u"range"_qs].toString(), u"entire"_qs);
    EXPECT_EQ(exported[u"source_rate"_qs].toInt(), int(kRate));
    const QJsonObject saved =
        find(all, u"name"_qs, u"project_saved"_qs)[u"parameters"_qs].toObject();
    // Whole kilobytes, rounded down: a project of 2500 bytes is reported as 2.
    EXPECT_EQ(saved[u"size_kb"_qs].toInt(), int(QFileInfo(project).size() / 1024));
    EXPECT_EQ(saved[u"history_entries"_qs].toInt(), 0);
    const QJsonObject opened =
        find(all, u"name"_qs, u"project_opened"_qs)[u"parameters"_qs].toObject();
    EXPECT_EQ(opened[u"history_entries"_qs].toInt(), 0);
    EXPECT_EQ(opened[u"goal_target"_qs].toString(), u"streaming"_qs);
    EXPECT_EQ(find(all, u"name"_qs, u"llm_provider_selected"_qs)[u"parameters"_qs][u"provider"_qs]
                  .toString(),
              u"openai_api"_qs);

    // Error records are looked up by domain and carry their details in userInfo, where events have
    // a name and parameters.
    EXPECT_EQ(
        find(all, u"domain"_qs, u"audio.decode"_qs)[u"userInfo"_qs][u"extension"_qs].toString(),
        u"flac"_qs);
    EXPECT_EQ(find(all, u"domain"_qs, u"export"_qs)[u"userInfo"_qs][u"format"_qs].toString(),
              u"MP3"_qs);
    EXPECT_FALSE(find(all, u"domain"_qs, u"project.save"_qs).isEmpty());
    EXPECT_FALSE(find(all, u"domain"_qs, u"project.open"_qs).isEmpty());

    // Searches the raw text, not the parsed fields, so a leak in any field, known to this test or
    // not, is caught.
    const QString text = QString::fromUtf8(raw);
    // "Secret" occurs in the name of each file the session creates through these steps, and
    // "nonexistent-folder" covers the failed targets. The fragment of the key catches a record
    // holding only part of it.
    for (const QString& secret :
         {apptest::sandboxPath(), u"Secret"_qs, u"nonexistent-folder"_qs, key, u"THISKEY"_qs})
        EXPECT_FALSE(text.contains(secret)) << secret.toStdString() << "\n" << raw.toStdString();
}
