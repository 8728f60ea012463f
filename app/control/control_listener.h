#pragma once

#include "base/outcome.h"
#include "control/peer_credentials.h"

#include <QObject>

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace morrowdale {

// The control port's listening socket on 127.0.0.1 and the thread that accepts on it. Each
// accepted connection's client end is looked up in the kernel (one exact query, never a table
// scan) before a single byte is read: only a socket still held by a process of this user is
// handed on; every other connection is closed on the spot and its refusal logged once. The
// check runs on the listener's own thread, so a flood of foreign connections never reaches the
// GUI thread: it only hears of accepted peers, through one queued `accepted` signal per batch.
// Made, listened and destroyed on the GUI thread; destruction stops the thread and closes what
// was accepted but not taken.
class ControlListener : public QObject {
    Q_OBJECT

  public:
    // Pending connections the kernel queues while the thread works.
    static constexpr int kBacklog = 128;
    // Accepted connections that may wait for the GUI thread; more are closed (it caps them too).
    static constexpr size_t kMaxWaiting = 64;
    // Refusals logged one by one in each minute; the rest are counted in one later line.
    static constexpr int kRefusalsLoggedPerMinute = 20;

    explicit ControlListener(QObject* parent = nullptr);
    ~ControlListener() override;

    enum class Accepting { now, later };

    // Binds 127.0.0.1:`port` (0: a free port) and starts accepting, or (`later`) leaves the
    // connections in the kernel's queue until `startAccepting`. The system's reason when the
    // port cannot be bound.
    Outcome<> listen(uint16_t port, Accepting accepting = Accepting::now);
    void startAccepting();
    uint16_t port() const { return port_; }
    // Descriptors of the accepted connections of this user not yet taken, oldest first; the
    // caller owns them.
    std::vector<int> takeAccepted();

    // The user a peer must run as; this process's effective user unless a test says otherwise.
    void setOwner(uid_t owner) { owner_ = owner; }

  signals:
    // New descriptors wait in `takeAccepted` (queued to the GUI thread).
    void accepted();

  private:
    void run();
    void check(int descriptor);
    void logRefusal(const QString& text);

    int listening_ = -1;
    int wake_ = -1; // eventfd that stops the thread
    uint16_t port_ = 0;
    uid_t owner_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> accepted_; // guarded by mutex_

    // Thread-only: the kernel lookup and the refusal log's rate limit.
    SocketLookup lookup_;
    int64_t refusalWindowStart_ = 0;
    int refusalsInWindow_ = 0;
    int refusalsUnlogged_ = 0;
};

} // namespace morrowdale
