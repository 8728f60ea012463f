#pragma once
// Asks the running application for `status` over a connection of its own, one request after
// another on a thread, while another request works on something hostile: every request must be
// answered. How long an answer took is no measure here (a loaded machine stretches any of them);
// a window thread stuck on the hostile file shows as a request left unanswered, or as the hostile
// request's own check (a FIFO rescued, a file walked) failing.
#include "running_app.h"

#include <QFile>
#include <QTcpSocket>

#include <atomic>
#include <chrono>
#include <thread>

namespace e2e {

// A pause between two requests so the probe does not flood the window thread it watches.
inline constexpr auto kBetweenRequests = std::chrono::milliseconds(5);

class StatusProbe {
  public:
    StatusProbe() {
        QFile file(discoveryFile());
        if (file.open(QIODevice::ReadOnly))
            port_ = json::parse(file.readAll().toStdString(), nullptr, false).value("port", 0);
        thread_ = std::thread([this] { run(); });
    }
    ~StatusProbe() { stop(); }
    StatusProbe(const StatusProbe&) = delete;
    StatusProbe& operator=(const StatusProbe&) = delete;

    // Stops asking once the request in flight is answered; whether every request was.
    bool stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return !unanswered_;
    }
    int answers() const { return answers_; }

  private:
    void run() {
        QTcpSocket socket;
        socket.connectToHost(u"127.0.0.1"_qs, port_);
        const auto deadline = int(apptest::kHangDeadline.count());
        if (!socket.waitForConnected(deadline)) {
            unanswered_ = true;
            return;
        }
        for (int id = 1; !done_; ++id) {
            socket.write(QByteArray::fromStdString(
                json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "status"}}.dump() + "\n"));
            socket.flush();
            while (!socket.canReadLine()) {
                if (!socket.waitForReadyRead(deadline)) {
                    unanswered_ = true;
                    return;
                }
            }
            const json reply = json::parse(socket.readLine().toStdString(), nullptr, false);
            if (!reply.is_object() || reply.value("id", 0) != id || !reply.contains("result")) {
                unanswered_ = true;
                return;
            }
            ++answers_;
            std::this_thread::sleep_for(kBetweenRequests);
        }
    }

    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<bool> unanswered_{false};
    std::atomic<int> answers_{0};
};

} // namespace e2e
