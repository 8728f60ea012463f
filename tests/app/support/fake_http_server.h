#pragma once
// A scripted HTTP server on 127.0.0.1 for the provider tests. It runs on a thread of its own,
// records every request (method, path, headers with lower-case names, body) and answers each with
// the next scripted reply: a status and a body, or one of the failure modes: `hang` (never
// answers), `close` (drops the connection), `garbage` (answers bytes that are no HTTP),
// `cutShort` (the headers promise twice the body, and the connection drops after it),
// `badEncoding` (the body is sent as gzip-encoded, as it is) and `unsized` (no length: the body,
// then the connection closes).
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QUrl>

#include <memory>

namespace apptest {

class FakeHttpServer {
  public:
    enum class Mode { reply, hang, close, garbage, cutShort, badEncoding, unsized };
    struct Reply {
        int status = 200;
        QByteArray body;
        Mode mode = Mode::reply;
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;
        QByteArray body;
    };

    FakeHttpServer();
    ~FakeHttpServer();

    // "http://127.0.0.1:<port>".
    QUrl baseURL() const;
    // Answers are given in order; with none left the server answers 599 "no scripted reply".
    void enqueue(Reply reply);
    void enqueue(int status, QByteArray body) { enqueue(Reply{status, std::move(body)}); }
    QList<Request> requests() const;

    // An address on which nothing listens (its connections are refused).
    static QUrl refusedURL();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace apptest
