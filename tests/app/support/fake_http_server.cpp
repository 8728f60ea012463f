/*
 * Serves scripted HTTP replies from an event loop on its own thread, while the test's thread
 * queues replies and reads back what was asked. Bytes gather in a buffer per connection until read
 * finds a whole request; answer then records it, takes the next reply and writes it in the shape
 * its mode asks for. The reply queue and the request list are shared by the two threads under one
 * mutex.
 */
#include "fake_http_server.h"

#include "app_test_support.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <deque>

namespace apptest {

class FakeHttpServer::Impl : public QObject {
  public:
    QThread thread;
    QTcpServer* server = nullptr;
    quint16 port = 0;
    mutable QMutex mutex;
    std::deque<Reply> replies;
    QList<Request> requests;

    void listen() {
        server = new QTcpServer(this);
        server->listen(QHostAddress::LocalHost, 0);
        port = server->serverPort();
        connect(server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server->nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket,
                        [this, socket, buffer] { read(socket, *buffer); });
                // Deferred, because answer can abort the socket while read, called from the
                // socket's own readyRead, is still using it and its buffer.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    void read(QTcpSocket* socket, QByteArray& buffer) {
        buffer += socket->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0) return;
            Request request;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            request.method = start.value(0);
            request.path = start.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon < 0) continue;
                const QByteArray name = lines[i].left(colon).trimmed().toLower();
                const QByteArray value = lines[i].mid(colon + 1).trimmed();
                request.headers.insert(name, value);
                if (name == "content-length") length = value.toLongLong();
            }
            // Nothing is removed until the body is complete, so the next readyRead parses the
            // headers again. With end at 60 and a length of 5 this waits for 69 bytes.
            if (buffer.size() < end + 4 + length) return;
            request.body = buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            answer(socket, std::move(request));
        }
    }

    void answer(QTcpSocket* socket, Request request) {
        Reply reply{599, "no scripted reply"};
        {
            // Recording comes before any writing, so a client that has its answer finds its
            // request in the list. Requests that hang or are dropped are recorded too.
            QMutexLocker lock(&mutex);
            requests.append(std::move(request));
            if (!replies.empty()) {
                reply = replies.front();
                replies.pop_front();
            }
        }
        switch (reply.mode) {
        case Mode::hang:
            return;
        case Mode::close:
            socket->abort();
            return;
        case Mode::garbage:
            socket->write("this is not http\r\n\r\n");
            socket->disconnectFromHost();
            return;
        case Mode::reply:
        case Mode::cutShort:
        case Mode::badEncoding:
        case Mode::unsized:
            break;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
        head += "Content-Type: application/json\r\n";
        // A 20-byte body cut short promises 50 bytes. The extra 10 keep the promise unmet even for
        // an empty body.
        const qsizetype promised =
            reply.mode == Mode::cutShort ? 2 * reply.body.size() + 10 : reply.body.size();
        if (reply.mode != Mode::unsized)
            head += "Content-Length: " + QByteArray::number(promised) + "\r\n";
        if (reply.mode == Mode::badEncoding) head += "Content-Encoding: gzip\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head + reply.body);
        if (reply.mode == Mode::cutShort) {
            socket->flush();
            // abort discards unsent bytes, so the body has to leave first; disconnectFromHost
            // below sends what is pending by itself.
            socket->waitForBytesWritten(int(kHangDeadline.count()));
            socket->abort();
            return;
        }
        socket->disconnectFromHost();
    }
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
    impl_->moveToThread(&impl_->thread);
    impl_->thread.start();
    // Blocks until listen has run on the server's thread, so baseURL can read the port without the
    // lock.
    QMetaObject::invokeMethod(
        impl_.get(), [impl = impl_.get()] { impl->listen(); }, Qt::BlockingQueuedConnection);
}

FakeHttpServer::~FakeHttpServer() {
    // Sockets have to be destroyed on the thread they live on, and an object can only be moved
    // away by its current thread, so both happen there before the loop quits.
    QMetaObject::invokeMethod(
        impl_.get(),
        [impl = impl_.get()] {
            for (QObject* child : impl->children()) delete child; // server and open sockets
            impl->moveToThread(QCoreApplication::instance()->thread());
        },
        Qt::BlockingQueuedConnection);
    impl_->thread.quit();
    impl_->thread.wait();
}

QUrl FakeHttpServer::baseURL() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(impl_->port));
}

void FakeHttpServer::enqueue(Reply reply) {
    QMutexLocker lock(&impl_->mutex);
    impl_->replies.push_back(std::move(reply));
}

QList<FakeHttpServer::Request> FakeHttpServer::requests() const {
    QMutexLocker lock(&impl_->mutex);
    return impl_->requests;
}

QUrl FakeHttpServer::refusedURL() {
    // Port 0 lets the system pick a free port; the probe then closes and only the number is kept.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

} // namespace apptest
