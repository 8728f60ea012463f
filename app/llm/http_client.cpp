#include "llm/http_client.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <memory>

namespace morrowdale {

namespace {

// Whether the reply is the server's whole answer. Qt reports 4xx and 5xx statuses as content
// and server errors: the body (an API's error message) is read then. Any error on a reply of
// another status came after the headers (a connection reset, a body that did not decompress, our
// own abort): the body is not whole.
bool isWholeAnswer(QNetworkReply::NetworkError error, int status) {
    if (error == QNetworkReply::NoError) return true;
    const int code = static_cast<int>(error);
    const bool statusError = (code >= 201 && code <= 299) ||
                             error == QNetworkReply::ProtocolInvalidOperationError ||
                             (code >= 401 && code <= 499);
    return status >= 400 && statusError;
}

QString tooLargeText() {
    return QStringLiteral("The reply was larger than %1 MiB and was stopped.")
        .arg(kMaxHttpBodyBytes >> 20);
}

} // namespace

class HttpClient::Worker : public QObject {
  public:
    QNetworkAccessManager* manager() {
        if (!manager_) manager_ = new QNetworkAccessManager(this);
        return manager_;
    }

    void start(HttpRequest request, std::shared_ptr<QPromise<HttpResponse>> promise) {
        QNetworkRequest networkRequest(request.url);
        for (const auto& [name, value] : request.headers) networkRequest.setRawHeader(name, value);
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                    QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply =
            request.body.isEmpty() && request.method == "GET"
                ? manager()->get(networkRequest)
                : manager()->sendCustomRequest(networkRequest, request.method, request.body);

        auto timedOut = std::make_shared<bool>(false);
        auto* deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        // A limit that is no number stops at once, like one of 0 or less.
        const double asked = request.timeoutSeconds * 1000.0;
        const double ms = asked > 0.0 ? std::min(asked, double(INT_MAX)) : 0.0;
        connect(deadline, &QTimer::timeout, reply, [reply, timedOut] {
            *timedOut = true;
            reply->abort();
        });
        deadline->start(static_cast<int>(ms));

        // The body is taken as it arrives and the transfer stopped at the cap: a provider (or
        // whatever answers in its place) must not fill memory with a reply of any size.
        auto body = std::make_shared<QByteArray>();
        auto tooLarge = std::make_shared<bool>(false);
        auto stopIfTooLarge = [reply, tooLarge](qint64 bytes) {
            if (bytes <= kMaxHttpBodyBytes || *tooLarge) return;
            *tooLarge = true;
            reply->abort();
        };
        connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, stopIfTooLarge] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid()) stopIfTooLarge(length.toLongLong());
        });
        connect(reply, &QNetworkReply::readyRead, reply, [reply, body, stopIfTooLarge] {
            stopIfTooLarge(body->size() + reply->bytesAvailable());
            if (reply->isOpen()) body->append(reply->readAll());
        });

        connect(reply, &QNetworkReply::finished, reply, [reply, promise, timedOut, body, tooLarge] {
            HttpResponse response;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (*timedOut) {
                response.timedOut = true;
                response.transportError = QStringLiteral("The request timed out.");
            } else if (*tooLarge) {
                response.transportError = tooLargeText();
            } else if (status.isValid() && isWholeAnswer(reply->error(), status.toInt())) {
                response.status = status.toInt();
                body->append(reply->readAll());
                if (body->size() > kMaxHttpBodyBytes) {
                    response.status.reset();
                    response.transportError = tooLargeText();
                } else {
                    response.body = std::move(*body);
                }
            } else {
                response.transportError = reply->errorString();
            }
            promise->addResult(std::move(response));
            promise->finish();
            reply->deleteLater();
        });
    }

  private:
    QNetworkAccessManager* manager_ = nullptr;
};

HttpClient::HttpClient() : worker_(new Worker) {
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("llm-http"));
    worker_->moveToThread(thread);
    thread->start();
    // The network objects must go before the application object does.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QObject::connect(app, &QObject::destroyed, [thread, worker = worker_] {
            QMetaObject::invokeMethod(
                worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
            thread->quit();
            thread->wait();
        });
    }
}

HttpClient& HttpClient::shared() {
    static HttpClient* const client = new HttpClient; // lives as long as the application object
    return *client;
}

QFuture<HttpResponse> HttpClient::send(HttpRequest request) {
    auto promise = std::make_shared<QPromise<HttpResponse>>();
    QFuture<HttpResponse> future = promise->future();
    promise->start();
    Worker* worker = worker_;
    QMetaObject::invokeMethod(
        worker,
        [worker, request = std::move(request), promise] { worker->start(request, promise); },
        Qt::QueuedConnection);
    return future;
}

} // namespace morrowdale
