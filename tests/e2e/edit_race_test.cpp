// Two clients of the real application racing every wave edit over its control port: both send
// the same edit at once, and the audio changes by exactly one edit; the other client is told to
// wait. The first race follows a project open at once, while the agent starts on the new audio.
#include "running_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <string>

using json = nlohmann::json;
using e2e::RunningApp;

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kMixSeconds = 40.0;
constexpr double kEditSeconds = 3.0;
constexpr int kMaxRounds = 40;
const std::string kBusyText = "Wait for the current audio operation to finish.";

// A second connection to the same application, beside RunningApp's own.
class SecondClient {
  public:
    bool connect() {
        QFile file(e2e::discoveryFile());
        if (!file.open(QIODevice::ReadOnly)) return false;
        const json body = json::parse(file.readAll().toStdString(), nullptr, false);
        if (!body.is_object()) return false;
        socket_.connectToHost(u"127.0.0.1"_qs, body["port"].get<uint16_t>());
        return socket_.waitForConnected(int(apptest::kHangDeadline.count()));
    }
    void send(const std::string& method) {
        const json request = {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}};
        socket_.write(QByteArray::fromStdString(request.dump() + "\n"));
        socket_.flush();
    }
    json reply() {
        while (!socket_.canReadLine())
            if (!socket_.waitForReadyRead(int(apptest::kHangDeadline.count()))) return nullptr;
        return json::parse(socket_.readLine().toStdString());
    }

  private:
    QTcpSocket socket_;
    int id_ = 0;
};

double duration(RunningApp& app) {
    return app.result("status")["durationSeconds"].get<double>();
}

// Both clients send `method` before either reads; returns how many replies were done.
int race(RunningApp& app, SecondClient& other, const std::string& method) {
    other.send(method);
    const json first = app.call(method);
    const json second = other.reply();
    int done = 0;
    for (const json& reply : {first, second}) {
        if (reply.contains("result")) {
            ++done;
        } else {
            EXPECT_EQ(reply["error"]["message"], kBusyText) << method << ": " << reply.dump();
        }
    }
    return done;
}

} // namespace

TEST(EditRace, TwoClientsRacingEveryEditChangeTheAudioOnce) {
    RunningApp app(QString::fromUtf8(MORROWDALE_BINARY), {}, u"offscreen"_qs);
    ASSERT_TRUE(app.connect());
    SecondClient other;
    ASSERT_TRUE(other.connect());
    const std::string mix = apptest::writeTestWav(
        "race-mix.wav", testaudio::noise(0.5, static_cast<size_t>(kMixSeconds * kRate), 2, 5));
    const QString project = apptest::sandboxPath() + u"/race.mdproj"_qs;
    app.result("open_audio", {{"path", mix}});
    app.result("save_project", {{"path", project.toStdString()}});
    app.result("open_project", {{"path", project.toStdString()}});

    // Cut and delete race from the same selection, right after the project opened: a round in
    // which the agent's start still refuses both is tried again, but never may both run.
    double expected = kMixSeconds;
    for (const char* method : {"cut_selection", "delete_selection"}) {
        bool edited = false;
        for (int round = 0; round < kMaxRounds && !edited; ++round) {
            app.result("select", {{"startSeconds", 2}, {"endSeconds", 2 + kEditSeconds}});
            race(app, other, method);
            const double now = duration(app);
            edited = now < expected;
            if (edited) expected -= kEditSeconds;
            ASSERT_DOUBLE_EQ(now, expected) << method << " round " << round;
        }
        EXPECT_TRUE(edited) << method;
    }

    // Paste, undo and redo act on the clipboard and the stacks, not on a selection: of two at
    // once one runs and the other is told to wait.
    app.result("seek", {{"seconds", 0}});
    struct Step {
        const char* method;
        double change;
    } steps[] = {{"paste", kEditSeconds}, {"undo", -kEditSeconds}, {"redo", kEditSeconds}};
    for (const Step& step : steps) {
        EXPECT_EQ(race(app, other, step.method), 1) << step.method;
        expected += step.change;
        EXPECT_DOUBLE_EQ(duration(app), expected) << step.method;
    }
}
