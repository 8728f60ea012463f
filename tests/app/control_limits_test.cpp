// What one client may hold of the control port: a client that sends without reading is held back
// and, past a larger backlog, closed; a connection where nothing moves is closed after the idle
// time unless one of its commands is still running. Limits are shortened so the tests are quick.
#include "app_environment_fixture.h"
#include "base/app_logger.h"
#include "control_test_client.h"
#include "support/event_waits.h"

#include <gtest/gtest.h>

#include <QFile>

#include <qcoro/qcorotimer.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

using namespace morrowdale;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

int runs = 0;

// Answers with "bytes" characters of padding after counting its run.
QCoro::Task<CommandResult> padCommand(ControlAPI&, json params) {
    ++runs;
    co_return CommandResult::ok(std::string(params.value("bytes", size_t{0}), 'x'));
}

// Answers after "ms" milliseconds.
QCoro::Task<CommandResult> sleepCommand(ControlAPI&, json params) {
    auto sleeping = QCoro::sleepFor(std::chrono::milliseconds(params.value("ms", 0)));
    co_await sleeping;
    co_return CommandResult::ok(true);
}

class ControlLimitsTest : public ::testing::Test {
  protected:
    void start(ControlConnectionLimits limits) {
        auto api = std::make_unique<ControlAPI>(env);
        api->registerCommands();
        api->add(ControlCommand{
            .name = "pad", .params = {{"bytes", {{"type", "integer"}}}}, .handler = &padCommand});
        api->add(ControlCommand{
            .name = "sleep", .params = {{"ms", {{"type", "integer"}}}}, .handler = &sleepCommand});
        server = std::make_unique<ControlServer>(std::move(api));
        server->setConnectionLimits(limits);
        ASSERT_TRUE(server->start(0));
    }
    AppEnvironment env{apptest::environment()};
    std::unique_ptr<ControlServer> server;
};

// A plain client socket with a small receive buffer, so unread replies back up at the server.
class SlowReader {
  public:
    explicit SlowReader(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~SlowReader() { ::close(fd_); }
    bool connected() const { return connected_; }

    // Sends all of `bytes`, letting the server run while the socket is full.
    bool send(const std::string& bytes) {
        size_t sent = 0;
        return apptest::waitUntil([&] {
            while (sent < bytes.size()) {
                const ssize_t n =
                    ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return false;
                sent += static_cast<size_t>(n);
            }
            return true;
        });
    }
    // Reads until `lines` line feeds came or the server closed (or the hang deadline passed);
    // the bytes read. `complete` tells whether the lines came.
    std::string read(size_t lines, bool* closed = nullptr, bool* complete = nullptr) {
        std::string received;
        size_t feeds = 0;
        bool ended = false;
        const bool done = apptest::waitUntil([&] {
            char chunk[65536];
            for (;;) {
                const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
                if (n > 0) {
                    feeds += static_cast<size_t>(std::count(chunk, chunk + n, '\n'));
                    received.append(chunk, static_cast<size_t>(n));
                    continue;
                }
                ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                break;
            }
            return ended || feeds >= lines;
        });
        if (closed) *closed = ended;
        if (complete) *complete = done && feeds >= lines;
        return received;
    }

  private:
    int fd_;
    bool connected_ = false;
};

std::string padRequests(int count, size_t bytes) {
    std::string batch;
    for (int i = 0; i < count; ++i)
        batch += json{{"id", i}, {"method", "pad"}, {"params", {{"bytes", bytes}}}}.dump() + "\n";
    return batch;
}

} // namespace

// 2,000 requests for 16 KiB each (32 MiB of replies) from a client that reads nothing: the
// server runs only as many as the socket and the small backlog hold, keeps the connection, and
// once the client reads, every reply comes, in order.
TEST_F(ControlLimitsTest, AClientThatDoesNotReadIsHeldBackAndLosesNothing) {
    constexpr int kRequests = 2000;
    constexpr size_t kReply = 16 << 10;
    start({.pauseBacklog = 64 << 10, .closeBacklog = 64 << 20});
    runs = 0;
    SlowReader client(server->port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(padRequests(kRequests, kReply)));
    // Held back: the count of answered requests stops moving while the client reads nothing,
    // that is, a pass that delivers every event the server has left falls quiet and runs
    // nothing. A loaded machine only makes the server slower to get there, never past the hold.
    int heldAt = -1;
    ASSERT_TRUE(apptest::waitUntil([&] {
        const int before = runs;
        const bool quiet = apptest::drainEvents();
        heldAt = runs;
        return quiet && runs > 0 && runs == before;
    })) << "the server never stopped answering a client that does not read";
    EXPECT_LT(heldAt, kRequests / 4);
    EXPECT_EQ(server->connectionCount(), 1);

    bool complete = false;
    const std::string received = client.read(kRequests, nullptr, &complete);
    ASSERT_TRUE(complete) << "the replies stopped after " << received.size() << " bytes";
    ASSERT_EQ(received.back(), '\n');
    std::vector<json> ids;
    for (const QByteArray& line : QByteArray::fromStdString(received).split('\n'))
        if (!line.isEmpty()) ids.push_back(json::parse(line.toStdString())["id"]);
    ASSERT_EQ(ids.size(), size_t{kRequests});
    for (int i = 0; i < kRequests; ++i) ASSERT_EQ(ids[i], i);
    EXPECT_EQ(runs, kRequests);
}

TEST_F(ControlLimitsTest, ARepliesBacklogPastTheCloseCapClosesTheConnection) {
    start({.pauseBacklog = 64 << 10, .closeBacklog = 1 << 20});
    const qint64 logStart = QFile(AppLogger::logFilePath()).size();
    SlowReader client(server->port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(apptest::waitUntil([&] { return server->connectionCount() == 1; }));
    ASSERT_TRUE(client.send(padRequests(1, 16 << 20)));
    EXPECT_TRUE(apptest::waitUntil([&] { return server->connectionCount() == 0; }));
    bool closed = false;
    const std::string received = client.read(1, &closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(received.size(), size_t{16} << 20);

    AppLogger::flush();
    QFile log(AppLogger::logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    log.seek(logStart);
    EXPECT_TRUE(log.readAll().contains("control API closed a connection that left "));
}

TEST_F(ControlLimitsTest, AConnectionWhereNothingMovesIsClosedButALongCommandIsNot) {
    constexpr auto kIdle = 600ms;
    start({.idleTimeout = kIdle});
    apptest::ControlClient silent(server->port()), chatty(server->port()), waiting(server->port());
    ASSERT_TRUE(silent.connected() && chatty.connected() && waiting.connected());
    const auto began = std::chrono::steady_clock::now();
    // A command that runs three idle times long is waited for, and answered.
    waiting.send(R"({"id":1,"method":"sleep","params":{"ms":1800}})"
                 "\n");
    // A client that asks something every sixth of the idle time stays.
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(chatty.call("status")["result"]["audioLoaded"], false) << i;
        apptest::waitForTimer(kIdle / 6); // on the timers that measure the idle time
    }
    EXPECT_FALSE(silent.connected()) << "a silent connection outlived the idle time";
    EXPECT_TRUE(chatty.connected());
    const std::optional<std::string> slept = waiting.readLine();
    ASSERT_TRUE(slept);
    EXPECT_EQ(json::parse(*slept)["result"], true);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 2 * kIdle); // well past the idle time
    // Then it too falls idle and goes.
    EXPECT_TRUE(waiting.waitClosed());
    EXPECT_TRUE(chatty.waitClosed());
    EXPECT_EQ(server->connectionCount(), 0);
}
