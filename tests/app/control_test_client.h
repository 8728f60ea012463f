#pragma once
// A test's client of the control port: a QTcpSocket on the test's own thread, so every wait
// pumps the event loop in which the server answers.
#include "agent/agent_choices.h"
#include "agent/agent_runtime.h"
#include "control/control_api.h"
#include "control/control_server.h"
#include "core/app_environment.h"
#include "core/audio_export.h"
#include "core/audio_opening.h"
#include "core/audio_refresh.h"
#include "core/mastering_agent.h"
#include "core/project_files.h"
#include "core/transition_studio.h"
#include "core/undo_coordinator.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/busy_gate.h"
#include "host/track_analysis.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "repair/repair_session.h"
#include "studio/studio_state.h"
#include "support/app_test_support.h"

#include <QTcpSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace apptest {

class ControlClient {
  public:
    explicit ControlClient(uint16_t port) {
        socket_.connectToHost(u"127.0.0.1"_qs, port);
        // Connected, or already refused by the server.
        waitUntil([&] {
            return socket_.state() == QAbstractSocket::ConnectedState ||
                   socket_.state() == QAbstractSocket::UnconnectedState;
        });
    }

    bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    // Closed by the server (or never connected).
    bool waitClosed(std::chrono::milliseconds timeout = kHangDeadline) {
        return waitUntil([&] { return socket_.state() == QAbstractSocket::UnconnectedState; },
                         timeout);
    }

    void send(const std::string& bytes) {
        socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket_.flush();
    }

    // The next reply line (without its line feed), none when none came in time.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = kHangDeadline) {
        waitUntil([&] { return socket_.canReadLine(); }, timeout);
        if (!socket_.canReadLine()) return std::nullopt;
        QByteArray line = socket_.readLine();
        line.chop(1);
        return line.toStdString();
    }

    // Sends one request and returns its parsed reply (null when none came).
    nlohmann::json call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                        std::chrono::milliseconds timeout = kHangDeadline) {
        nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}};
        if (!params.empty()) request["params"] = std::move(params);
        send(request.dump() + "\n");
        const std::optional<std::string> line = readLine(timeout);
        if (!line) return nullptr;
        return nlohmann::json::parse(*line);
    }

    QTcpSocket& socket() { return socket_; }

  private:
    QTcpSocket socket_;
    int id_ = 0;
};

// Sends `bytes` on a connection of its own (a plain socket, as `nc` uses), shuts its sending side
// when `halfClose` (`nc -N`), and returns everything the server sent until it closed the
// connection; none when it did not close in time.
inline std::optional<std::string> exchange(uint16_t port, const std::string& bytes,
                                           bool halfClose) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (halfClose) ::shutdown(fd, SHUT_WR);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string received;
    const bool closed = waitUntil([&] {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                received.append(chunk, static_cast<size_t>(n));
                continue;
            }
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    });
    ::close(fd);
    if (!closed) return std::nullopt;
    return received;
}

// A control server on a free port over `env`, with the whole catalogue.
inline std::unique_ptr<morrowdale::ControlServer>
startControlServer(morrowdale::AppEnvironment& env,
                   morrowdale::ControlWindowHost* window = nullptr) {
    auto api = std::make_unique<morrowdale::ControlAPI>(env, window);
    api->registerCommands();
    auto server = std::make_unique<morrowdale::ControlServer>(std::move(api));
    if (!server->start(0)) return nullptr;
    return server;
}

} // namespace apptest
