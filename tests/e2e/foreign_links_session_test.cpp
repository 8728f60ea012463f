// Every writer of the real application meets a link another user planted in a shared (sticky)
// folder, each naming a file of the user running the application: every write is refused with
// the reason, the file the links name is untouched, and `status` keeps answering promptly on a
// second connection throughout. Planting another user's link needs root; elsewhere the test is
// skipped.
#include "running_app.h"
#include "support/studio_decks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using json = nlohmann::json;

namespace {

constexpr uid_t kOtherUser = 65534;
constexpr auto kPromptly = std::chrono::milliseconds(100);

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Asks `status` over a connection of its own, one request after another, and keeps the longest
// wait for an answer.
class StatusProbe {
  public:
    StatusProbe() {
        QFile file(e2e::discoveryFile());
        if (file.open(QIODevice::ReadOnly))
            port_ = json::parse(file.readAll().toStdString(), nullptr, false).value("port", 0);
        thread_ = std::thread([this] { run(); });
    }
    ~StatusProbe() { stop(); }
    std::chrono::milliseconds stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return std::chrono::milliseconds(longestMs_.load());
    }
    int answers() const { return answers_; }

  private:
    void run() {
        QTcpSocket socket;
        socket.connectToHost(u"127.0.0.1"_qs, port_);
        if (!socket.waitForConnected(5000)) return;
        for (int id = 1; !done_; ++id) {
            const auto start = std::chrono::steady_clock::now();
            socket.write(QByteArray::fromStdString(
                json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "status"}}.dump() + "\n"));
            socket.flush();
            while (!socket.canReadLine())
                if (!socket.waitForReadyRead(10000)) return;
            socket.readLine();
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            longestMs_ = std::max<int64_t>(longestMs_, waited.count());
            ++answers_;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<int64_t> longestMs_{0};
    std::atomic<int> answers_{0};
};

} // namespace

TEST(ForeignLinksSession, NoWriterFollowsAnotherUsersLinkInASharedFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    e2e::RunningApp app(QString::fromUtf8(MORROWDALE_BINARY), {}, u"offscreen"_qs);
    ASSERT_TRUE(app.connect());
    const QString root = apptest::sandboxPath() + u"/foreign links"_qs;
    const QString shared = root + u"/shared"_qs;
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString victim = root + u"/victim.conf"_qs;
    const QByteArray precious = "the user's own settings\n";
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(precious);
    }
    const auto plant = [&](const QString& name) {
        const QString link = shared + u"/"_qs + name;
        EXPECT_TRUE(QFile::link(victim, link));
        EXPECT_EQ(::lchown(QFile::encodeName(link).constData(), kOtherUser, kOtherUser), 0);
        return link.toStdString();
    };

    const std::string deck = apptest::writeTestWav(
        "e2e links deck.wav", testaudio::studioDeck({124.0, 220.0, true, 50.0, 20.0, 44100}),
        44100);
    app.result("open_audio", {{"path", deck}});
    const json spec = {{"a", {{"file", deck}}}, {"b", {{"file", deck}}}};

    StatusProbe probe;
    const std::vector<std::pair<std::string, json>> writes = {
        {"export_audio", {{"path", plant("mix.wav")}}},
        {"export_audio", {{"path", plant("mix.mp3")}}},
        {"save_project", {{"path", plant("set.mdproj")}}},
        {"screenshot", {{"path", plant("window.png")}}},
        {"export_flags", {{"path", plant("flags.txt")}}},
        {"export_flags", {{"path", plant("flags.json")}}},
        {"studio_render", {{"spec", spec}, {"path", plant("transition.wav")}}},
    };
    for (const auto& [method, params] : writes) {
        SCOPED_TRACE(method + " " + params.dump().substr(0, 200));
        const json reply = app.call(method, params);
        const std::string message = reply["error"].value("message", std::string());
        EXPECT_NE(message.find("another user"), std::string::npos) << reply.dump();
        EXPECT_EQ(readBytes(victim), precious);
        EXPECT_TRUE(QFileInfo(QString::fromStdString(params["path"])).isSymLink());
    }
    const auto longest = probe.stop();
    EXPECT_GT(probe.answers(), 0);
    EXPECT_LT(longest, kPromptly) << "status waited " << longest.count() << " ms";
    EXPECT_EQ(QDir(shared).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
              int(writes.size())); // the links alone: no partial file left beside them
}
