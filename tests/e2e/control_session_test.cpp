// The application binary driven over its control port the way an outside client drives it: it
// is started with a free port in QUILLBARROW_CONTROL_PORT, found through "control.json", and
// given a whole session (open, select, cut, undo, export, project save and open, transport,
// toast, screenshot). Once offscreen, and once under Xvfb with the xcb platform when xvfb-run
// is installed.
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <optional>
#include <signal.h>
#include <string>

using json = nlohmann::json;

namespace {

// Sets both the length of the generated mix and the frame count expected of its export: 12 seconds
// are 12 * 44100 = 529200 frames.
constexpr uint32_t kRate = 44100;

// Listening without naming a port lets the system pick an unused one. The probe closes on return,
// which releases the number for the application to bind; 0 means that no port could be had.
uint16_t freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost)) return 0;
    return probe.serverPort();
}

// The data folder follows the environment, which the constructor of RunningApp hands on to the
// application it starts.
QString discoveryFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           u"/Quillbarrow/control.json"_qs;
}

// Frames count once for all channels together, so the result divided by the rate is the duration.
// A file that can't be opened gives -1, which no real length equals.
int64_t soundFileFrames(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) return -1;
    sf_close(file);
    return info.frames;
}

// Width and height from a PNG's header, none when the bytes are no PNG.
std::optional<std::pair<int, int>> pngSize(const QByteArray& png) {
    // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then 4 each of width and height, at offsets 16 and 20.
    if (!png.startsWith("\x89PNG\r\n\x1a\n") || png.size() < 24) return std::nullopt;
    // PNG stores numbers with the high byte first: 00 00 06 40 gives 6 * 256 + 64 = 1600. Without
    // the casts, a byte of 0x80 or more could be sign-extended and spoil the sum.
    auto be32 = [&](int at) {
        return (uint8_t(png[at]) << 24) | (uint8_t(png[at + 1]) << 16) |
               (uint8_t(png[at + 2]) << 8) | uint8_t(png[at + 3]);
    };
    return std::pair{int(be32(16)), int(be32(20))};
}

// Owns one application process and one connection to it. Construction only launches the process;
// connect() must succeed before call() or result() is used, and the destructor ends the process.
class RunningApp {
  public:
    RunningApp(const QString& program, const QStringList& arguments, const QString& platform) {
        // A file left by an earlier run would satisfy connect() at once, with the wrong port and
        // pid. It has to go before the process starts.
        QFile::remove(discoveryFile());
        port_ = freePort();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_qs, platform);
        environment.insert(u"QUILLBARROW_CONTROL_PORT"_qs, QString::number(port_));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Returns without waiting. A program that fails to start shows up later, as connect()
        // finding no discovery file.
        process_.start(program, arguments);
    }
    ~RunningApp() {
        // Under xvfb-run the application is a grandchild: end it by the pid it published, so
        // xvfb-run can close its X server and return.
        if (appPid_ > 0 && appPid_ != process_.processId()) ::kill(appPid_, SIGTERM);
        process_.terminate();
        // The second wait collects the killed process before the QProcess member is destroyed.
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Waits for the discovery file, then connects to the port it names.
    bool connect() {
        std::optional<json> found;
        apptest::waitUntil(
            [&] {
                QFile file(discoveryFile());
                if (!file.open(QIODevice::ReadOnly)) return false;
                // Parsing without exceptions turns an empty or half-written file into a value that
                // is no object, so the poll simply tries again.
                const json body = json::parse(file.readAll().toStdString(), nullptr, false);
                if (!body.is_object()) return false;
                found = body;
                return true;
            },
            std::chrono::seconds(30));
        if (!found) return false;
        // Without a pid this stays 0, and the destructor then signals only the process it started.
        appPid_ = (*found).value("pid", 0);
        EXPECT_EQ((*found)["port"], port_);
        EXPECT_EQ((*found)["protocol"], "jsonrpc-2.0-lines");
        socket_.connectToHost(u"127.0.0.1"_qs, (*found)["port"].get<uint16_t>());
        return socket_.waitForConnected(5000);
    }

    // One request at a time: it blocks until a whole reply line is in, so the next line read
    // belongs to this id. Null is returned when the connection drops or stays silent for 120
    // seconds.
    json call(const std::string& method, json params = json::object()) {
        json request = {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}};
        if (!params.empty()) request["params"] = std::move(params);
        socket_.write(QByteArray::fromStdString(request.dump() + "\n"));
        socket_.flush();
        // A reply may arrive in pieces; each piece restarts the wait until the newline is there.
        while (!socket_.canReadLine())
            if (!socket_.waitForReadyRead(120000)) return nullptr;
        const json reply = json::parse(socket_.readLine().toStdString());
        EXPECT_EQ(reply["id"], id_);
        return reply;
    }
    // An error reply fails the test with its full text and yields null.
    json result(const std::string& method, json params = json::object()) {
        const json reply = call(method, std::move(params));
        EXPECT_TRUE(reply.contains("result")) << method << ": " << reply.dump();
        return reply.value("result", json());
    }

  private:
    QProcess process_;
    QTcpSocket socket_;
    uint16_t port_ = 0;
    pid_t appPid_ = 0;
    int id_ = 0;
};

// The steps build on each other's state, so their order matters. The label keeps the files of the
// two runs apart.
void driveSession(RunningApp& app, const QString& label) {
    ASSERT_TRUE(app.connect());
    const QString folder = apptest::sandboxPath() + u"/"_qs + label;
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string mix = apptest::writeTestWav(label.toStdString() + "-mix.wav",
                                                  testaudio::sine(220.0, 0.6, kRate, 12 * kRate));

    const json tools = app.result("describe");
    ASSERT_TRUE(tools.is_array());
    EXPECT_EQ(tools.front()["name"], "describe");
    EXPECT_EQ(app.result("status")["audioLoaded"], false);

    const json opened = app.result("open_audio", {{"path", mix}});
    EXPECT_EQ(opened["file"], mix);
    EXPECT_DOUBLE_EQ(opened["durationSeconds"].get<double>(), 12.0);

    app.result("select", {{"startSeconds", 2}, {"endSeconds", 5}});
    // Cutting seconds 2 to 5 takes 3 from 12 and leaves 9; the undo brings back the full 12 that
    // the export below relies on.
    EXPECT_DOUBLE_EQ(app.result("cut_selection")["durationSeconds"].get<double>(), 9.0);
    EXPECT_DOUBLE_EQ(app.result("undo")["durationSeconds"].get<double>(), 12.0);

    const QString exported = folder + u"/export.wav"_qs;
    EXPECT_EQ(app.result("export_audio", {{"path", exported.toStdString()}})["format"], "WAV");
    EXPECT_EQ(soundFileFrames(exported), 12 * int64_t{kRate});

    const QString project = folder + u"/session.mdproj"_qs;
    EXPECT_EQ(app.result("save_project", {{"path", project.toStdString()}})["path"],
              project.toStdString());
    // Cutting 6 seconds after the save makes the open session differ from the project, so a
    // duration of 12 shows that the project was really loaded.
    app.result("select", {{"startSeconds", 0}, {"endSeconds", 6}});
    app.result("cut_selection");
    const json reopened = app.result("open_project", {{"path", project.toStdString()}});
    EXPECT_DOUBLE_EQ(reopened["durationSeconds"].get<double>(), 12.0);

    const json playing = app.result("play", {{"fromSeconds", 1}});
    EXPECT_EQ(playing["playing"], true);
    EXPECT_EQ(app.result("pause")["playing"], false);
    // Seeking comes after the pause, so playback can't move the cursor away from exactly 3.0.
    EXPECT_DOUBLE_EQ(app.result("seek", {{"seconds", 3}})["cursorSeconds"].get<double>(), 3.0);
    app.result("zoom");
    EXPECT_EQ(app.result("toast", {{"message", "Driven over the control port"}}),
              (json{{"ok", true}}));

    const QString shot =
        QString::fromUtf8(E2E_OUTPUT_DIR) + u"/control-session-"_qs + label + u".png"_qs;
    EXPECT_EQ(app.result("screenshot", {{"path", shot.toStdString()}})["path"], shot.toStdString());
    QFile png(shot);
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    const auto size = pngSize(png.readAll());
    ASSERT_TRUE(size);
    EXPECT_GE(size->first, 600);
    EXPECT_GE(size->second, 400);
}

} // namespace

// The binary is started directly here, so the pid it publishes is the process's own and the
// destructor needs no separate signal.
TEST(ControlSession, DrivesTheRealApplicationOffscreen) {
    RunningApp app(QString::fromUtf8(MORROWDALE_BINARY), {}, u"offscreen"_qs);
    driveSession(app, u"offscreen"_qs);
}

TEST(ControlSession, DrivesTheRealApplicationUnderXvfb) {
    const QString xvfbRun = QStandardPaths::findExecutable(u"xvfb-run"_qs);
    if (xvfbRun.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
    // xvfb-run picks a free display number with -a and passes the -s string to the X server. The
    // application runs beneath it, which is why the published pid matters at shutdown.
    RunningApp app(
        xvfbRun,
        {u"-a"_qs, u"-s"_qs, u"-screen 0 1600x1000x24"_qs, QString::fromUtf8(MORROWDALE_BINARY)},
        u"xcb"_qs);
    driveSession(app, u"xcb"_qs);
}
