#pragma once

#include "control/line_framer.h"

#include <QObject>

#include <chrono>

#include <qcoro/qcorotask.h>

class QTcpSocket;

namespace morrowdale {

class ControlAPI;

// One accepted client of the control port. Takes its bytes as lines and answers each non-empty
// line with one reply line, in order: the next line is read only after the previous reply has
// been written, and no more bytes are taken from the socket meanwhile, so a pipelining client
// is held back by TCP. Closes the connection on a line that looks like HTTP (before any later
// line runs), on a line longer than the receive cap (after a parse-error reply), and when the
// peer has gone; bytes after the last line feed are dropped. Owns its socket; deletes itself
// when done. GUI thread only.
class ControlConnection : public QObject {
    Q_OBJECT

  public:
    // Most bytes taken from the socket at once.
    static constexpr qint64 kReadChunk = qint64{1} << 20;
    // How long a refused peer may go on sending before the connection is closed anyway.
    static constexpr std::chrono::milliseconds kRefusalGrace{2000};

    ControlConnection(QTcpSocket* socket, ControlAPI& api, QObject* parent = nullptr);

  signals:
    void finished();

  private:
    void socketReadable();
    void socketGone();
    QCoro::Task<> serve();
    void refuseOversizedLine();
    void send(const std::string& reply);
    void close();

    QTcpSocket* socket_; // child
    ControlAPI& api_;
    LineFramer framer_;
    bool serving_ = false;
    bool closed_ = false;
    bool refused_ = false; // a line passed the receive cap: nothing more is read
};

} // namespace morrowdale
