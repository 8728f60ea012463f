// Hostile files handed to the real application over its port: a FIFO named like a WAV, opened
// again and again, and a WAV followed by a 4 GiB sparse tail that a tag reader would walk. Each
// is answered (refused, or opened) while `status` keeps answering promptly on a second connection,
// and the application opens the next real file as usual.
#include "running_app.h"
#include "status_probe.h"
#include "support/fifo_rescue.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using json = nlohmann::json;

namespace {

constexpr uint32_t kRate = 44100;

std::string folderFor(const QString& name) {
    const QString folder = apptest::sandboxPath() + u"/"_qs + name;
    QDir().mkpath(folder);
    return QFile::encodeName(folder).toStdString();
}

// Far more than the two-second WAV and its neighbours take to open, far less than its tail.
constexpr uint64_t kMostReadForTheOpen = uint64_t{256} << 20;

// The bytes process `pid` has read through system calls so far ("rchar" of /proc/<pid>/io).
std::optional<uint64_t> bytesRead(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    uint64_t value = 0;
    while (io >> name >> value)
        if (name == "rchar:") return value;
    return std::nullopt;
}

} // namespace

TEST(HostileFilesSession, AFifoIsRefusedAtOnceAndStatusKeepsAnswering) {
    e2e::RunningApp app(QString::fromUtf8(MORROWDALE_BINARY), {}, u"offscreen"_qs);
    ASSERT_TRUE(app.connect());
    const std::string fifo = folderFor(u"e2e fifo"_qs) + "/mix.wav";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    e2e::StatusProbe probe;
    const bool rescued = testaudio::withFifoRescue(fifo, [&] {
        // More opens than the application has workers: none of them may be left waiting.
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            const json reply = app.call("open_audio", {{"path", fifo}});
            const std::string message = reply["error"].value("message", std::string());
            EXPECT_NE(message.find("not a regular file"), std::string::npos) << reply.dump();
        }
    });
    EXPECT_FALSE(rescued) << "an open waited on the FIFO";
    EXPECT_TRUE(probe.stop()) << "a status request went unanswered";
    EXPECT_GT(probe.answers(), 0);

    const std::string real = apptest::writeTestWav(
        "e2e after fifo.wav", testaudio::sine(440.0, 0.5, kRate, kRate), kRate);
    app.result("open_audio", {{"path", real}});
    EXPECT_NEAR(app.result("status")["durationSeconds"].get<double>(), 1.0, 0.01);
}

TEST(HostileFilesSession, AWavWithAHugeSparseTailOpensWhileStatusKeepsAnswering) {
    e2e::RunningApp app(QString::fromUtf8(MORROWDALE_BINARY), {}, u"offscreen"_qs);
    ASSERT_TRUE(app.connect());
    const std::string wav = folderFor(u"e2e sparse"_qs) + "/tail.wav";
    testaudio::writeWav(wav, testaudio::sine(330.0, 0.5, kRate, 2 * kRate), kRate);
    struct stat info {};
    ASSERT_EQ(::stat(wav.c_str(), &info), 0);
    // Zeros after the data chunk, none of them on disk: a tag reader walks them as empty chunks.
    ASSERT_EQ(::truncate(wav.c_str(), info.st_size + (off_t{4} << 30)), 0);

    e2e::StatusProbe probe;
    const std::optional<uint64_t> readBefore = bytesRead(app.pid());
    const json opened = app.call("open_audio", {{"path", wav}});
    const std::optional<uint64_t> readAfter = bytesRead(app.pid());
    EXPECT_TRUE(probe.stop()) << "a status request went unanswered";
    EXPECT_TRUE(opened.contains("result")) << opened.dump();
    // What the application read, not how long it took: a walk through the tail reads gigabytes.
    ASSERT_TRUE(readBefore && readAfter);
    EXPECT_LT(*readAfter - *readBefore, kMostReadForTheOpen) << "the open walked the tail";
    EXPECT_GT(probe.answers(), 0);
    const json status = app.result("status");
    EXPECT_NEAR(status["durationSeconds"].get<double>(), 2.0, 0.01);
    ::unlink(wav.c_str());
}
