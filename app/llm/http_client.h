#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace morrowdale {

// The largest body read from a provider; a longer one is stopped and is a failure. The largest
// real replies (model lists, long plans) are well under a megabyte.
inline constexpr qint64 kMaxHttpBodyBytes = qint64{32} << 20;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    double timeoutSeconds = 60.0;
    // Set for a model turn: the count of HttpClient::cancelAll calls when the turn began. The
    // request is aborted by a later cancelAll (also one that came before it was sent).
    std::optional<uint64_t> cancellableFrom;
};

// What came back: a status and a whole body (any status, 4xx and 5xx included, counts as a
// response), or a transport failure with the system's text: also when the connection broke or
// the body could not be decoded after the headers, and when the body passed the cap;
// `timedOut` marks our own deadline, `cancelled` a request ended by cancelAll.
struct HttpResponse {
    std::optional<int> status;
    QByteArray body;
    bool timedOut = false;
    bool cancelled = false;
    QString transportError;

    bool isResponse() const { return status.has_value(); }
};

// The providers' one HTTP client: a QNetworkAccessManager on a thread of its own with an event
// loop, shared by the process. `send` may be called from any thread and returns a future that
// finishes on the network thread; a worker may block on it. Each request has its own deadline
// timer, started when the request is handed to the network: at the deadline the request is
// aborted and reported as timed out. Nothing is cached and no credentials are stored: headers
// travel with the one request that carries them. The thread stops when the application object
// goes.
class HttpClient {
  public:
    static HttpClient& shared();
    QFuture<HttpResponse> send(HttpRequest request);

    // How many times cancelAll was called in this process.
    static uint64_t cancellations();
    // Aborts every cancellable request under way (the user stopped waiting for the model): each
    // finishes at once as cancelled, and one not yet sent is never sent.
    static void cancelAll();

  private:
    HttpClient();
    class Worker;
    Worker* worker_;
};

} // namespace morrowdale
