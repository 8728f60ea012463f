// The control server as a client meets it: the exact replies to malformed lines, order and
// framing on one connection, a client that half-closes, the safety rules (HTTP, receive cap,
// connection cap), many clients at once and the discovery file.
#include "app_environment_fixture.h"
#include "control/control_discovery.h"
#include "control_test_client.h"
#include "support/event_waits.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace morrowdale;
using json = nlohmann::json;

namespace {

// Each test gets its own environment and server. Clients run on the test's own thread, so the
// server answers only while a wait pumps the event loop. The environment is declared first because
// members are destroyed in reverse order, and the server works on that environment until it is
// gone.
class ControlServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Starting on port 0 lets the system pick a free port, which the tests read back through
        // `port()`. The helper returns null when listening fails. The fatal assertion then keeps
        // the test body from running, so the bodies use `server` unchecked.
        server = apptest::startControlServer(env);
        ASSERT_TRUE(server);
    }
    AppEnvironment env{apptest::environment()};
    std::unique_ptr<ControlServer> server;
};

// Compared byte for byte, so a change to the wording, spacing or key order of this reply has to be
// made here too. The id is null because a line that is no JSON object has no id to echo.
const std::string kParseError =
    R"({"error":{"code":-32700,"message":"Parse error: expected a JSON object per line"},"id":null,"jsonrpc":"2.0"})";

// Collects ids in order of arrival, so comparing the result checks both which requests were
// answered and their order. The text after the last line feed is an empty piece and is skipped. A
// reply cut off midway makes the parse throw, which fails the test.
std::vector<nlohmann::json> replyIds(const std::string& received) {
    std::vector<nlohmann::json> ids;
    for (const QByteArray& line : QByteArray::fromStdString(received).split('\n'))
        if (!line.isEmpty()) ids.push_back(json::parse(line.toStdString())["id"]);
    return ids;
}

} // namespace

TEST_F(ControlServerTest, AHalfClosedClientGetsAReplyToEveryCompleteLine) {
    struct Case {
        std::string sent;
        std::vector<json> ids;
    };
    const std::string status = R"({"id":1,"method":"status"})";
    const std::string toast = R"({"id":2,"method":"toast","params":{"message":"half"}})";
    // Opening a file waits for the engine, so its reply comes long after the peer's end.
    const std::string path =
        apptest::writeTestWav("half_close.wav", testaudio::sine(440, 0.5, 44100, 44100));
    const std::string wait =
        json{{"id", 3}, {"method", "open_audio"}, {"params", {{"path", path}}}}.dump();
    // Replies follow the order of sending, not the ids, hence {2, 1}. In the third case the quick
    // status must wait behind the slow open, giving {3, 1}, and request 4 has no line feed, so it
    // gets nothing. Blank lines yield an empty text, which still differs from no result.
    const Case cases[] = {
        {status + "\n", {1}},
        {toast + "\n" + status + "\n", {2, 1}},
        {wait + "\n" + status + "\n{\"id\":4,\"method\":\"sta", {3, 1}},
        {"\n\n", {}},
    };
    for (const Case& c : cases) {
        // The helper returns a value only after the server has closed its side, so this also
        // checks that a half-closed connection is ended once its replies are out.
        const std::optional<std::string> received = apptest::exchange(server->port(), c.sent, true);
        ASSERT_TRUE(received) << c.sent;
        EXPECT_EQ(replyIds(*received), c.ids) << c.sent;
    }
    // The helper has closed its socket by now, but the server notices only when its events are
    // processed, so the count has to be waited for.
    EXPECT_TRUE(apptest::waitUntil([&] { return server->connectionCount() == 0; }));
}

TEST_F(ControlServerTest, AnHttpLineSendsTheRepliesAlreadyDueBeforeClosing) {
    // Two complete requests stand before the HTTP line and one after it, all sent in one go. The
    // sending side stays open here, so the close must come from the server.
    const std::string sent = R"({"id":1,"method":"status"})"
                             "\n"
                             R"({"id":2,"method":"toast","params":{"message":"due"}})"
                             "\nPOST / HTTP/1.1\r\nHost: x\r\n\r\n"
                             R"({"id":3,"method":"toast","params":{"message":"from a web page"}})"
                             "\n";
    const std::optional<std::string> received = apptest::exchange(server->port(), sent, false);
    ASSERT_TRUE(received);
    EXPECT_EQ(replyIds(*received), (std::vector<json>{1, 2}));
    // Both toasts would set the same value. Finding "due" shows that request 2 ran and that
    // request 3, behind the HTTP line, did not overwrite it.
    EXPECT_EQ(env.publisher().toast(), std::optional<QString>(u"due"_qs));
}

TEST_F(ControlServerTest, AnswersEveryMalformedLineWithItsExactReply) {
    struct Case {
        std::string line;
        std::string reply;
    };
    // The brackets balance, so this is well-formed JSON. Only the nesting limit can turn it into a
    // parse error.
    const std::string deep = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
    // An id comes back with its own type, be it a text, an array or 1.5, and a request without one
    // gets null. A method that is not a text counts as missing, and names are case-sensitive.
    // Parameters given as an array count as holding no 'path'. Spaces or a lone carriage return
    // are not a blank line, so they earn a parse error.
    const Case cases[] = {
        {"{not json", kParseError},
        {"[1,2,3]", kParseError},
        {"42", kParseError},
        {"\"status\"", kParseError},
        {"   ", kParseError},
        {"\r", kParseError},
        {deep, kParseError},
        {R"({"id":7})",
         R"({"error":{"code":-32600,"message":"Invalid request: 'method' missing"},"id":7,"jsonrpc":"2.0"})"},
        {R"({"id":"a","method":5})",
         R"({"error":{"code":-32600,"message":"Invalid request: 'method' missing"},"id":"a","jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"Status"})",
         R"({"error":{"code":-32601,"message":"Unknown command 'Status'. Call describe for the list."},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":2,"method":"open_audio","params":[1]})",
         R"({"error":{"code":-32602,"message":"Bad parameters: 'path' is required"},"id":2,"jsonrpc":"2.0"})"},
        {R"({"id":3,"method":"open_audio","params":{"path":5}})",
         R"({"error":{"code":-32602,"message":"Bad parameters: 'path' must be a string"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":4,"method":"seek","params":{"seconds":null}})",
         R"({"error":{"code":-32602,"message":"Bad parameters: 'seconds' must be a number"},"id":4,"jsonrpc":"2.0"})"},
        {R"({"id":5,"method":"seek","params":{"seconds":3}})",
         R"({"error":{"code":-32000,"message":"No audio loaded. Call open_audio first."},"id":5,"jsonrpc":"2.0"})"},
        {"{\"id\":[1,{\"x\":null}],\"method\":\"toast\",\"params\":{\"message\":\"a/b\"}}\r",
         R"({"id":[1,{"x":null}],"jsonrpc":"2.0","result":{"ok":true}})"},
        {R"({"method":"toast","params":{"message":""},"extra":1})",
         R"({"id":null,"jsonrpc":"2.0","result":{"ok":true}})"},
        {R"({"id":1.5,"method":"set_target","params":{"target":"Club"}})",
         R"({"error":{"code":-32602,"message":"Bad parameters: unknown target"},"id":1.5,"jsonrpc":"2.0"})"},
    };
    // One connection serves the whole table, so a malformed line must not end it.
    apptest::ControlClient client(server->port());
    for (const Case& c : cases) {
        // Each reply is read before the next line goes out, so a missing or surplus reply shows up
        // at the line that caused it.
        client.send(c.line + "\n");
        EXPECT_EQ(client.readLine(), c.reply) << c.line;
    }
    // Blank lines get no reply, and the connection is still served after all of the above.
    client.send("\n\n{\"id\":true,\"method\":\"toast\",\"params\":{\"message\":\"x\"}}\n");
    EXPECT_EQ(client.readLine(), R"({"id":true,"jsonrpc":"2.0","result":{"ok":true}})");
}

TEST_F(ControlServerTest, AnswersPipelinedAndSplitRequestsInOrderAndDropsAnUnfinishedTail) {
    apptest::ControlClient client(server->port());
    // Request 2 is cut inside its method name: this write ends in "sta" and the next begins with
    // "tus". Reading reply 1 in between shows that an unfinished line does not hold back a
    // complete one.
    client.send(R"({"id":1,"method":"status"})"
                "\n"
                R"({"id":2,"method":"sta)");
    EXPECT_EQ(json::parse(client.readLine().value())["id"], 1);
    client.send(
        "tus\"}\n{\"id\":3,\"method\":\"toast\",\"params\":{\"message\":\"m\"}}\n{\"id\":4");
    EXPECT_EQ(json::parse(client.readLine().value())["id"], 2);
    EXPECT_EQ(json::parse(client.readLine().value())["id"], 3);
    // Silence is the expected result, so this wait always runs its full length. The short timeout
    // replaces the much longer default for that reason.
    EXPECT_EQ(client.readLine(std::chrono::milliseconds(300)), std::nullopt);
    // The server still holds the start of request 4 here. It must release the connection all the
    // same.
    client.socket().disconnectFromHost();
    EXPECT_TRUE(apptest::waitUntil([&] { return server->connectionCount() == 0; }));
}

TEST_F(ControlServerTest, ClosesOnHttpBeforeAnyLaterLineRuns) {
    // Either kind of line is enough by itself: a request line, or a Host header arriving first.
    for (const std::string& first : {std::string("POST / HTTP/1.1"), std::string("Host: x")}) {
        apptest::ControlClient client(server->port());
        // The body a web page would post follows the request line and headers.
        client.send(first + "\r\nContent-Type: text/plain\r\n\r\n"
                            R"({"method":"toast","params":{"message":"from a web page"}})"
                            "\n");
        EXPECT_TRUE(client.waitClosed()) << first;
        // An HTTP peer is not even sent a parse error when no earlier request is waiting for its
        // reply.
        EXPECT_EQ(client.socket().bytesAvailable(), 0);
        EXPECT_NE(env.publisher().toast(), std::optional<QString>(u"from a web page"_qs));
    }
}

TEST_F(ControlServerTest, AnOversizedLineGetsAParseErrorAndTheConnectionCloses) {
    apptest::ControlClient client(server->port());
    // The 1 MiB chunks contain no line feed, so together they form one growing line of up to 9
    // MiB. The receive cap must lie below that for this test to work. The loop stops early once
    // the server has hung up.
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 9 && client.connected(); ++i) {
        client.send(chunk);
        apptest::drainEvents(); // the server reads what arrived
    }
    EXPECT_EQ(client.readLine(), kParseError);
    EXPECT_TRUE(client.waitClosed());
}

TEST_F(ControlServerTest, TwentyClientsEachGetTheirHundredRepliesInOrder) {
    constexpr int kClients = 20;
    constexpr int kRequests = 100;
    std::vector<std::unique_ptr<apptest::ControlClient>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(std::make_unique<apptest::ControlClient>(server->port()));
        ASSERT_TRUE(clients.back()->connected());
    }
    // Every client sends all its requests before any reply is read.
    for (int c = 0; c < kClients; ++c) {
        std::string batch;
        for (int r = 0; r < kRequests; ++r)
            batch += json{{"id", c * 1000 + r}, {"method", "status"}}.dump() + "\n";
        clients[c]->send(batch);
    }
    for (int c = 0; c < kClients; ++c) {
        for (int r = 0; r < kRequests; ++r) {
            const std::optional<std::string> line = clients[c]->readLine();
            // Stops at the first missing reply. Going on could spend a full timeout on each of the
            // 2000 reads.
            ASSERT_TRUE(line) << "client " << c << " reply " << r;
            const json reply = json::parse(*line);
            ASSERT_EQ(reply["id"], c * 1000 + r);
            ASSERT_EQ(reply["result"]["audioLoaded"], false);
        }
    }
    EXPECT_EQ(server->connectionCount(), kClients);
}

TEST_F(ControlServerTest, ConnectionsBeyondTheCapAreClosed) {
    std::vector<std::unique_ptr<apptest::ControlClient>> clients;
    for (int c = 0; c < ControlServer::kMaxConnections; ++c)
        clients.push_back(std::make_unique<apptest::ControlClient>(server->port()));
    // A client can see itself connected before the server has accepted it. Waiting for the
    // server's own count makes sure the cap is reached before the extra client arrives.
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return server->connectionCount() == ControlServer::kMaxConnections; }));
    apptest::ControlClient extra(server->port());
    // The extra client may be connected for a moment before it is dropped, so only the final state
    // is checked.
    EXPECT_TRUE(extra.waitClosed());
    // The others are still served.
    EXPECT_EQ(clients.front()->call("status")["result"]["audioLoaded"], false);
}

TEST(ControlDiscovery, WrittenPrivatelyWhenListeningAndRemovedOnlyWhenOurs) {
    AppEnvironment env(apptest::environment());
    auto server = apptest::startControlServer(env);
    ASSERT_TRUE(server);
    const QString path = control_discovery::filePath();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const json body = json::parse(file.readAll().toStdString());
    EXPECT_EQ(body["port"], server->port());
    EXPECT_EQ(body["pid"], ::getpid());
    EXPECT_EQ(body["protocol"], "jsonrpc-2.0-lines");
    EXPECT_EQ(body["app"], QCoreApplication::applicationFilePath().toStdString());
    // `st_mode` also holds the file type, and the mask leaves just the permission bits: 0100600
    // becomes 0600. The file and its directory must be closed to group and others.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A failed listener leaves another process's file alone and removes its own.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost));
    // A fatal assertion in here leaves only the lambda, not the test.
    auto writeFile = [&](const json& content) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QByteArray::fromStdString(content.dump()));
    };
    // The pid only has to differ from ours to stand for another process. The two files written
    // here differ in nothing else, so the pid alone decides whether the file stays.
    writeFile({{"pid", ::getpid() + 100000}, {"port", 1}});
    AppEnvironment other(apptest::environment());
    ControlServer taken(std::make_unique<ControlAPI>(other));
    const Outcome<> refused = taken.start(holder.serverPort());
    EXPECT_TRUE(refused.isFailed());
    EXPECT_FALSE(refused.text().isEmpty());
    EXPECT_TRUE(QFile::exists(path));
    // Now the file names this process, so the same failed start must remove it, although port 1
    // belongs to neither server.
    writeFile({{"pid", ::getpid()}, {"port", 1}});
    EXPECT_FALSE(taken.start(holder.serverPort()));
    EXPECT_FALSE(QFile::exists(path));
}
