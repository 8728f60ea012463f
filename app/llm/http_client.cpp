#include "llm/http_client.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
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

QString cancelledText() {
    return QStringLiteral("The request was cancelled.");
}

QString tooLargeText() {
    return QStringLiteral("The reply was larger than %1 MiB and was stopped.")
        .arg(kMaxHttpBodyBytes >> 20);
}

// Set on a reply that cancelAll aborted.
constexpr const char* kCancelledProperty = "morrowdaleCancelled";

std::atomic<uint64_t> cancelCount{0};
std::atomic<HttpClient*> sharedClient{nullptr};

} // namespace

class HttpClient::Worker : public QObject {
  public:
    // Aborts the cancellable replies under way; each finishes as cancelled.
    void abortCancellable() {
        const QList<QNetworkReply*> replies = cancellable_.values();
        for (QNetworkReply* reply : replies) {
            reply->setProperty(kCancelledProperty, true);
            reply->abort();
        }
    }

    QNetworkAccessManager* manager() {
        if (!manager_) manager_ = new QNetworkAccessManager(this);
        return manager_;
    }

    void start(HttpRequest request, std::shared_ptr<QPromise<HttpResponse>> promise) {
        if (request.cancellableFrom && *request.cancellableFrom != cancelCount.load()) {
            HttpResponse response; // cancelled before it was sent: nothing goes out
            response.cancelled = true;
            response.transportError = cancelledText();
            promise->addResult(std::move(response));
            promise->finish();
            return;
        }
        QNetworkRequest networkRequest(request.url);
        for (const auto& [name, value] : request.headers) networkRequest.setRawHeader(name, value);
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                    QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply =
            request.body.isEmpty() && request.method == "GET"
                ? manager()->get(networkRequest)
                : manager()->sendCustomRequest(networkRequest, request.method, request.body);

        if (request.cancellableFrom) {
            cancellable_.insert(reply);
            connect(reply, &QNetworkReply::finished, this,
                    [this, reply] { cancellable_.remove(reply); });
        }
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
            if (reply->property(kCancelledProperty).toBool()) {
                response.cancelled = true;
                response.transportError = cancelledText();
            } else if (*timedOut) {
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
    QSet<QNetworkReply*> cancellable_; // the replies of model turns under way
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
    static HttpClient* const client = [] {
        auto* made = new HttpClient; // lives as long as the application object
        sharedClient.store(made);
        return made;
    }();
    return *client;
}

uint64_t HttpClient::cancellations() {
    return cancelCount.load();
}

void HttpClient::cancelAll() {
    cancelCount.fetch_add(1);
    HttpClient* client = sharedClient.load();
    if (!client) return; // no request was ever made
    Worker* worker = client->worker_;
    QMetaObject::invokeMethod(
        worker, [worker] { worker->abortCancellable(); }, Qt::QueuedConnection);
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
