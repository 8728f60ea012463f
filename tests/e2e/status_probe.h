#pragma once
// Asks the running application for `status` over a connection of its own, one request after
// another on a thread, and keeps the longest wait for an answer: whether the window thread stays
// free while another request works on something hostile.
#include "running_app.h"

#include <QFile>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace e2e {

// What "answers promptly" means for `status` while the application is under attack. A reply
// stuck behind a hostile file waits for seconds (the FIFO rescue comes after five); half a
// second leaves room for a loaded two-core machine's scheduling without hiding that.
inline constexpr auto kPromptly = std::chrono::milliseconds(500);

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

} // namespace e2e
