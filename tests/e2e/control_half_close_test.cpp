// The real application answers a client that sends its requests and then closes its sending side
// (as `nc -N` does): every complete line gets its reply before the connection closes, also one
// whose command (opening a file) finishes long after the client's end.
#include "running_app.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace e2e;

namespace {

// Sends `bytes`, shuts the sending side and reads until the application closes the connection.
std::string halfClosedExchange(uint16_t port, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string received;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char chunk[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
            received.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return received;
}

} // namespace

TEST(ControlHalfClose, EveryCompleteLineIsAnsweredBeforeTheConnectionCloses) {
    RunningApp app(QString::fromUtf8(MORROWDALE_BINARY), {}, u"offscreen"_qs);
    ASSERT_TRUE(app.connect());
    QFile file(discoveryFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const uint16_t port = json::parse(file.readAll().toStdString())["port"].get<uint16_t>();
    const std::string path =
        apptest::writeTestWav("half_close_mix.wav", testaudio::sine(440, 0.4, 44100, 44100 * 8));

    const std::string sent =
        json{{"id", 1}, {"method", "open_audio"}, {"params", {{"path", path}}}}.dump() + "\n" +
        json{{"id", 2}, {"method", "status"}}.dump() + "\n" + R"({"id":3,"method":"sta)";
    std::vector<json> replies;
    for (const QByteArray& line :
         QByteArray::fromStdString(halfClosedExchange(port, sent)).split('\n'))
        if (!line.isEmpty()) replies.push_back(json::parse(line.toStdString()));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]["id"], 1);
    EXPECT_TRUE(replies[0].contains("result")) << replies[0].dump();
    EXPECT_EQ(replies[1]["id"], 2);
    EXPECT_EQ(replies[1]["result"]["audioLoaded"], true);
    // The application is still served on its own connection.
    EXPECT_NEAR(app.result("status")["durationSeconds"].get<double>(), 8.0, 0.01);
}
