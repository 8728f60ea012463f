#pragma once

#include "control/line_framer.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <vector>

#include <qcoro/qcorotask.h>

class QSocketNotifier;
class QTimer;

namespace morrowdale {

class ControlAPI;

// What one connection may hold of the process. Tests shorten them.
struct ControlConnectionLimits {
    // Unsent replies past which no further line is taken until the client reads some.
    qint64 pauseBacklog = qint64{1} << 20;
    // Unsent replies past which the connection is closed (a reply the client cannot take).
    qint64 closeBacklog = qint64{16} << 20;
    // A connection on which nothing moves either way for this long while no command of its own
    // runs is closed, so idle or stalled clients cannot hold every slot.
    std::chrono::milliseconds idleTimeout = std::chrono::minutes(5);
};

// One accepted client of the control port, on its own non-blocking socket. Takes its bytes as
// lines and answers each non-empty line with one reply line, in order: the next line is read
// only after the previous reply has been queued, and no more bytes are taken from the socket
// meanwhile, so a pipelining client is held back by TCP.
//
// Ending: when the peer has finished sending (also a half close, `shutdown(SHUT_WR)`), every
// complete line still buffered is answered, the replies are written out and the connection
// closes; bytes after the last line feed are dropped. On a line that looks like HTTP (before any
// later line runs) and on a line longer than the receive cap (after a parse-error reply) the
// replies already due are written, our side is shut, and what the peer still sends is dropped
// until it closes or a grace period ends: closing with unread bytes would reset the connection
// and could destroy replies the peer has not read yet. A peer that vanishes is noticed when a
// write fails.
//
// Limits: a client that sends without reading its replies is held back once its unsent replies
// pass `pauseBacklog` (no further line runs until it reads) and closed when they pass
// `closeBacklog`; a connection on which nothing moves for `idleTimeout` while none of its
// commands runs is closed. Owns the descriptor; deletes itself when done. GUI thread only.
class ControlConnection : public QObject {
    Q_OBJECT

  public:
    // Most bytes taken from the socket at once.
    static constexpr qint64 kReadChunk = qint64{1} << 20;
    // How long a peer whose connection is ending may go on sending before it is closed anyway.
    static constexpr std::chrono::milliseconds kRefusalGrace{2000};

    ControlConnection(int descriptor, ControlAPI& api, ControlConnectionLimits limits = {},
                      QObject* parent = nullptr);
    ~ControlConnection() override;

  signals:
    void finished();

  private:
    enum class Received { bytes, nothingYet, peerFinished, oversized, broken };

    void readable();
    QCoro::Task<> serve();
    Received receive();
    void send(const std::string& reply);
    void flush();
    // Stops serving: writes what is queued, then closes (peer finished) or shuts our side and
    // drains (peer still sending).
    void end();
    void endWhenFlushed();
    void drain();
    void close();
    // Bytes moved one way or the other: the connection is not idle.
    void moved();
    void idle();

    int descriptor_;
    QSocketNotifier* readNotifier_;  // child
    QSocketNotifier* writeNotifier_; // child
    QTimer* idleTimer_;              // child
    ControlAPI& api_;
    ControlConnectionLimits limits_;
    LineFramer framer_;
    std::vector<char> chunk_;
    QByteArray output_; // replies not yet taken by the socket
    bool serving_ = false;
    bool answering_ = false;        // a command of this connection runs
    bool waitingForClient_ = false; // lines wait until the client reads its replies
    bool peerFinished_ = false;
    bool ending_ = false;
    bool draining_ = false;
    bool closed_ = false;
};

} // namespace morrowdale
