// Who the control port serves, over real sockets: the kernel lookup of a connection's client end
// (IPv4 and IPv6), refusals logged once and held to a rate, and clients of another user (run as
// "nobody" when we are root) against send-then-close clients of our own.
#include "app_environment_fixture.h"
#include "base/app_logger.h"
#include "control/control_listener.h"
#include "control/peer_credentials.h"
#include "control_test_client.h"
#include "support/event_waits.h"

#include <gtest/gtest.h>

#include <QFile>

#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <vector>

using namespace morrowdale;
using json = nlohmann::json;

namespace {

constexpr int kClients = 100;

// The application log from the moment the object is made.
class LogTail {
  public:
    LogTail() : start_(QFile(AppLogger::logFilePath()).size()) {}
    QString read() const {
        AppLogger::flush();
        QFile file(AppLogger::logFilePath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        file.seek(start_);
        return QString::fromUtf8(file.readAll());
    }

  private:
    qint64 start_;
};

// A connected pair on the loopback address of `family`: the client's descriptor and the
// server's accepted one, both ends' addresses as the server sees them. None where the family
// has no loopback.
struct Pair {
    int client = -1, served = -1;
    sockaddr_storage peer{}, local{};
    ~Pair() {
        if (client >= 0) ::close(client);
        if (served >= 0) ::close(served);
    }
};

std::unique_ptr<Pair> connectPair(int family) {
    const int listening = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof v4;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        length = sizeof v6;
    }
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (::bind(listening, raw, length) != 0 || ::listen(listening, 1) != 0 ||
        ::getsockname(listening, raw, &length) != 0) {
        ::close(listening);
        return nullptr;
    }
    auto pair = std::make_unique<Pair>();
    pair->client = ::socket(family, SOCK_STREAM, 0);
    if (::connect(pair->client, raw, length) != 0) {
        ::close(listening);
        return nullptr;
    }
    socklen_t peerLength = sizeof pair->peer, localLength = sizeof pair->local;
    pair->served = ::accept(listening, reinterpret_cast<sockaddr*>(&pair->peer), &peerLength);
    ::getsockname(pair->served, reinterpret_cast<sockaddr*>(&pair->local), &localLength);
    ::close(listening);
    return pair;
}

// A command that counts its runs, so a test sees whether a request was carried out at all.
std::atomic<int> marks{0};

QCoro::Task<CommandResult> markCommand(ControlAPI&, json) {
    co_return CommandResult::ok(++marks);
}

std::unique_ptr<ControlServer> serverWithMark(AppEnvironment& env) {
    auto api = std::make_unique<ControlAPI>(env);
    api->add(ControlCommand{.name = "mark", .handler = &markCommand});
    auto server = std::make_unique<ControlServer>(std::move(api));
    if (!server->start(0)) return nullptr;
    return server;
}

std::string markRequest(int id) {
    return json{{"id", id}, {"method", "mark"}}.dump() + "\n";
}

// Runs 200 clients in a child process as `user`, every other one sending and closing at once, the
// rest ending their sending and reading until the server closes; returns the reply bytes they
// received (-1 when the child failed). The parent keeps its event loop running meanwhile.
int64_t bytesReceivedAs(const passwd& user, uint16_t port) {
    int report[2];
    if (::pipe(report) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user.pw_gid, user.pw_gid, user.pw_gid) ||
            ::setresuid(user.pw_uid, user.pw_uid, user.pw_uid) != 0)
            ::_exit(2);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int64_t received = 0;
        for (int i = 0; i < 2 * kClients; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const timeval timeout{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                continue;
            }
            const std::string request = markRequest(i);
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            if (i % 2 == 0) { // send and close at once: the burst that left rows of uid 0
                ::close(fd);
                continue;
            }
            ::shutdown(fd, SHUT_WR); // send, end, and wait for a reply
            char chunk[4096];
            ssize_t n;
            while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) received += n;
            ::close(fd);
        }
        [[maybe_unused]] const ssize_t written = ::write(report[1], &received, sizeof received);
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    const bool ended =
        apptest::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    int64_t received = -1;
    if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        ::read(report[0], &received, sizeof received) != sizeof received)
        received = -1;
    ::close(report[0]);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return received;
}

} // namespace

TEST(ControlPeer, TheKernelNamesTheOwnerOfALiveClientEndAndForgetsAClosedOne) {
    for (const int family : {AF_INET, AF_INET6}) {
        const auto pair = connectPair(family);
        if (!pair) {
            ASSERT_EQ(family, AF_INET6) << "IPv4 loopback must work";
            GTEST_SKIP() << "no IPv6 loopback here";
        }
        SocketLookup lookup;
        const std::optional<SocketRow> live = lookup.find(pair->peer, pair->local);
        ASSERT_TRUE(live) << family;
        EXPECT_EQ(live->uid, ::geteuid());
        EXPECT_NE(live->inode, 0u);
        EXPECT_EQ(live->state, kTcpEstablished);
        EXPECT_EQ(judgePeer(live, ::geteuid()), PeerVerdict::ours);
        // The server's own end is another socket: looked up the other way round.
        EXPECT_EQ(lookup.find(pair->local, pair->peer)->state, kTcpEstablished);
        // No socket goes from our end to itself.
        EXPECT_EQ(lookup.find(pair->local, pair->local), std::nullopt);

        ::shutdown(pair->client, SHUT_WR);
        ASSERT_TRUE(apptest::waitUntil(
            [&] { return lookup.find(pair->peer, pair->local)->state == kTcpFinWait2; }));
        EXPECT_EQ(judgePeer(lookup.find(pair->peer, pair->local), ::geteuid()), PeerVerdict::ours);

        ::close(pair->client);
        pair->client = -1;
        const std::optional<SocketRow> closed = lookup.find(pair->peer, pair->local);
        if (closed) EXPECT_EQ(closed->inode, 0u);
        EXPECT_NE(judgePeer(closed, ::geteuid()), PeerVerdict::ours);
        EXPECT_NE(judgePeer(closed, 0), PeerVerdict::ours);
    }
}

// A peer of another user is closed on the listener's thread: it never reaches the server, and
// the log names it once per connection, up to the rate limit.
TEST(ControlPeer, TheListenerRefusesAnotherUsersPeersAndLogsEachOnce) {
    LogTail log;
    ControlListener listener;
    listener.setOwner(::geteuid() + 1); // every peer here is "another user"
    ASSERT_TRUE(listener.listen(0));
    int announced = 0;
    QObject::connect(&listener, &ControlListener::accepted, [&] { ++announced; });
    constexpr int kTries = ControlListener::kRefusalsLoggedPerMinute + 10;
    for (int i = 0; i < kTries; ++i) {
        const std::optional<std::string> received =
            apptest::exchange(listener.port(), markRequest(i), true);
        ASSERT_TRUE(received) << "refused connections are closed";
        EXPECT_EQ(*received, "");
    }
    EXPECT_TRUE(listener.takeAccepted().empty());
    EXPECT_EQ(announced, 0);
    const QString text = log.read();
    const QString refusal = QStringLiteral("[app] [WRN] control API refused a connection from "
                                           "127.0.0.1:");
    EXPECT_EQ(text.count(refusal), ControlListener::kRefusalsLoggedPerMinute) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(": owned by uid %1\n").arg(::geteuid())));
}

// The hole this closes: as root, bursts of send-then-close requests by another user left rows of
// uid 0 and were served. Here "nobody" sends 200 requests, half closing at once and half waiting
// for replies, and our own user sends 100 that end their sending and wait: every one of ours is
// answered, none of theirs is run or answered, and theirs never take a connection slot.
TEST(ControlPeer, AnotherUsersClientsAreNeverServedAndOurSendThenCloseClientsAlways) {
    AppEnvironment env(apptest::environment());
    const auto server = serverWithMark(env);
    ASSERT_TRUE(server);
    int mostConnections = 0;
    QObject::connect(server.get(), &ControlServer::connectionCountChanged,
                     [&](int count) { mostConnections = std::max(mostConnections, count); });

    for (int i = 0; i < kClients; ++i) {
        const int before = marks;
        const std::optional<std::string> received =
            apptest::exchange(server->port(), markRequest(i), true);
        ASSERT_TRUE(received) << "client " << i;
        ASSERT_FALSE(received->empty()) << "client " << i << " was refused";
        const json reply = json::parse(*received);
        EXPECT_EQ(reply["id"], i);
        EXPECT_EQ(reply["result"], before + 1);
    }
    EXPECT_TRUE(apptest::waitUntil([&] { return server->connectionCount() == 0; }));

    if (::geteuid() != 0) GTEST_SKIP() << "another user's client needs root to run as nobody";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0) GTEST_SKIP() << "no second user (\"nobody\") here";
    const passwd user = *nobody;
    mostConnections = 0;
    const int before = marks;
    EXPECT_EQ(bytesReceivedAs(user, server->port()), 0);
    apptest::drainEvents();
    EXPECT_EQ(marks, before) << "a request of another user ran";
    EXPECT_EQ(mostConnections, 0) << "another user's connection took a slot";
    EXPECT_EQ(server->connectionCount(), 0);
}

// Clients that send and close before the port accepts them leave rows that read uid 0 and inode 0
// whoever they were: all refused (as root the old check took them for its own), while clients
// that only ended their sending and wait for a reply are still ours.
TEST(ControlPeer, ClientsGoneBeforeTheirAcceptAreRefusedAndHalfClosedOnesServed) {
    ControlListener listener;
    ASSERT_TRUE(listener.listen(0, ControlListener::Accepting::later));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr int kEach = 50; // both kinds fit the kernel's queue of pending connections
    std::vector<int> waiting;
    // A client that sends its request and then closes, or only ends its sending.
    const auto client = [&](int i, bool closes) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string request = markRequest(i);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (closes) {
            ::close(fd);
        } else {
            ::shutdown(fd, SHUT_WR);
            waiting.push_back(fd);
        }
        return fd;
    };
    for (int i = 0; i < 2 * kEach; ++i) client(i, i % 2 == 0);
    listener.startAccepting();
    std::vector<int> accepted;
    apptest::waitUntil([&] {
        for (const int fd : listener.takeAccepted()) accepted.push_back(fd);
        return accepted.size() >= size_t{kEach};
    });
    // One more client of ours, queued behind all of them: once it is in, the listener has
    // decided on every earlier one.
    const int marker = client(2 * kEach, false);
    sockaddr_in markerAddress{};
    socklen_t length = sizeof markerAddress;
    ::getsockname(marker, reinterpret_cast<sockaddr*>(&markerAddress), &length);
    const auto isMarker = [&](int fd) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
               peer.sin_port == markerAddress.sin_port;
    };
    ASSERT_TRUE(apptest::waitUntil([&] {
        for (const int fd : listener.takeAccepted()) accepted.push_back(fd);
        return !accepted.empty() && isMarker(accepted.back());
    }));
    accepted.pop_back();
    EXPECT_EQ(accepted.size(), size_t{kEach});
    for (const int fd : accepted) ::close(fd);
    for (const int fd : waiting) ::close(fd);
}
