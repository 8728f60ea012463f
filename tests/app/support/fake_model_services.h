/*
 * Parses HTTP requests on a private event loop and answers them with canned JSON or event streams
 * shaped for the service that the path names. A request goes from read to answer, which picks a
 * service method; that method first asks failing for a scripted failure, then gathers the user
 * texts, gets the reply from replyTo and passes the result through cutIfFailing. send finally
 * writes the reply, using timers for anything that goes out in steps. The test's thread touches
 * only the request list and the failure settings, both under the mutex, and the port, which is
 * fixed before the constructor returns.
 */
#pragma once
// A loopback stand-in for the model services, for running the real command-line tools and the
// application's own API providers offline: the messages API of Anthropic, the responses and chat
// completions APIs of OpenAI and the generateContent API of Google. Streams go out event by event
// in chunks, as the real services send them. It answers every turn with
// "reply to <the last line of the last user text>; MSG count <N>", where N counts the user texts
// of the request that hold "MSG", so that a test sees whether a turn carried the earlier turns of
// its conversation. A last user text holding "FAIL" is refused with HTTP 400 "fake refusal".
// Requests that ask for JSON by a schema (a tool's own helper calls) get an object made from
// the schema. Anthropic's usage reads a million input tokens for a last user text holding
// "EXPENSIVE", so that a tool's own cost reckoning passes any small budget. On request it fails
// every model request the way the real services fail (see Failure) until it is told to recover. It
// runs on a thread of its own and records the path of every request.
#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QMutex>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace apptest {

// The outer object belongs to the test's thread, while Impl and its sockets live on the thread
// that Impl itself holds. Calls that cross over either take the mutex or wait for a queued call to
// finish, so a new accessor has to do one of the two.
class FakeModelServices {
  public:
    // How every model request fails, each in the vendor's own words and shape:
    // rateLimit: HTTP 429 (with `retry-after: 1` when `retryAfter`); overloaded: Anthropic's 529
    // overloaded_error, OpenAI's 500 server_error, Google's 503 UNAVAILABLE; badKey: Anthropic's
    // and OpenAI's 401, Google's 400 API_KEY_INVALID; slow: the request is read and never
    // answered; cutStream: a 200 reply whose connection drops part way (a stream after its first
    // events, a whole reply half way through its body).
    enum class Failure { none, rateLimit, overloaded, badKey, slow, cutStream };

    // The move comes before the start so that the queued call runs on the new thread, where the
    // server and its sockets must be created. The call blocks until listen is done, so the port is
    // known when the constructor returns.
    FakeModelServices() : impl_(std::make_unique<Impl>()) {
        impl_->moveToThread(&impl_->thread);
        impl_->thread.start();
        QMetaObject::invokeMethod(
            impl_.get(), [impl = impl_.get()] { impl->listen(); }, Qt::BlockingQueuedConnection);
    }
    // The order matters: the server and its sockets are destroyed on their own thread while its
    // loop still runs, then the loop is told to quit, and wait makes sure that the thread has
    // ended before impl_ goes. The QThread is a member of Impl, and destroying one that still runs
    // is a fatal error in Qt.
    ~FakeModelServices() {
        QMetaObject::invokeMethod(
            impl_.get(),
            [impl = impl_.get()] {
                // The sockets are children of the server and go with it, which also cancels the
                // timers of streams still being sent.
                for (QObject* child : impl->children()) delete child;
                // An object can only be moved away by the thread it lives on, so this has to
                // happen before the loop ends.
                impl->moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        impl_->thread.quit();
        impl_->thread.wait();
    }

    // "http://127.0.0.1:<port>".
    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(impl_->port); }
    // "POST /v1/messages?beta=true", … in the order they came.
    QStringList requests() const {
        // The list is copied under the lock, so the caller's copy does not change as further
        // requests arrive.
        QMutexLocker lock(&impl_->mutex);
        return impl_->requests;
    }
    // From now on every model request fails as `failure` (none: answers again).
    void fail(Failure failure, bool retryAfter = false) {
        // Both settings change under one lock, so failing sees a matching pair. A call without
        // retryAfter clears an earlier one, and replies already handed to send go out unchanged.
        QMutexLocker lock(&impl_->mutex);
        impl_->failure = failure;
        impl_->retryAfter = retryAfter;
    }

  private:
    using json = nlohmann::json;

    class Impl : public QObject {
      public:
        // A reply with events goes out as a chunked stream and its body is not used; without
        // events the body is sent whole. Keep status and body as the first two fields, since
        // jsonReply and answer fill them by position.
        struct Reply {
            int status = 200;
            QByteArray body;
            QByteArray type = "application/json";
            QList<QByteArray> events;          // a stream's events, each sent as a chunk of its own
            std::optional<qsizetype> cutAfter; // the connection drops after this many events
            QList<QByteArray> headers;         // "name: value"
            bool hang = false;                 // never answered
        };

        static Reply stream(QList<QByteArray> events) {
            Reply reply;
            reply.type = "text/event-stream";
            reply.events = std::move(events);
            return reply;
        }

        QThread thread;
        QTcpServer* server = nullptr;
        quint16 port = 0;
        // Guards requests, failure and retryAfter. It is mutable because const methods such as
        // failing and cutIfFailing lock it.
        mutable QMutex mutex;
        QStringList requests;
        Failure failure = Failure::none;
        bool retryAfter = false;

        // Runs on Impl's own thread, called from the constructor. Port 0 lets the system choose a
        // free port, so several servers can run side by side.
        void listen() {
            server = new QTcpServer(this);
            server->listen(QHostAddress::LocalHost, 0);
            port = server->serverPort();
            connect(server, &QTcpServer::newConnection, this, [this] {
                while (QTcpSocket* socket = server->nextPendingConnection()) {
                    // One buffer per connection, kept alive by the handler's copy of the pointer
                    // until the socket is destroyed.
                    auto buffer = std::make_shared<QByteArray>();
                    connect(socket, &QTcpSocket::readyRead, socket,
                            [this, socket, buffer] { read(socket, *buffer); });
                    // Deferred deletion, because a timer's handler in send may abort the socket
                    // and the signal then arrives while the socket's own code is still running.
                    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                }
            });
        }

        // One request at a time per connection; bodies by length or in chunks.
        void read(QTcpSocket* socket, QByteArray& buffer) {
            // A request may come in several pieces. Until it is whole, each return below leaves
            // the buffer as it is, and the next readyRead parses it again from the start.
            buffer += socket->readAll();
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0) return;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            // Stays 0 when there is no Content-Length, so such a request is complete as soon as
            // its headers are.
            qsizetype length = 0;
            bool chunked = false;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon < 0) continue;
                const QByteArray name = lines[i].left(colon).trimmed().toLower();
                const QByteArray value = lines[i].mid(colon + 1).trimmed().toLower();
                if (name == "content-length") length = value.toLongLong();
                if (name == "transfer-encoding" && value.contains("chunked")) chunked = true;
            }
            QByteArray body;
            if (chunked) {
                // Walks the chunks, each a hexadecimal size line, the data and a line break. For
                // "5", "hello", "0" and a blank line, counted from the body's start: the first
                // size line ends at 1, so 10 bytes are needed, and at moves to 10; the next ends
                // at 11, has size 0 and needs 15 bytes.
                qsizetype at = end + 4;
                for (;;) {
                    const qsizetype lineEnd = buffer.indexOf("\r\n", at);
                    if (lineEnd < 0) return;
                    const qsizetype size =
                        buffer.mid(at, lineEnd - at).trimmed().toLongLong(nullptr, 16);
                    // The check comes before the test for size 0, so the last chunk only counts
                    // once its closing line break is in. body is local and is rebuilt from the
                    // first chunk on each attempt.
                    if (buffer.size() < lineEnd + 2 + size + 2) return;
                    if (size == 0) break;
                    body += buffer.mid(lineEnd + 2, size);
                    at = lineEnd + 2 + size + 2;
                }
            } else {
                if (buffer.size() < end + 4 + length) return;
                body = buffer.mid(end + 4, length);
            }
            // Without this a later readyRead would find the same request again and answer it
            // twice. Anything behind the request is dropped as well, which fits the "Connection:
            // close" in every reply that send writes.
            buffer.clear();
            const QByteArray method = start.value(0), path = start.value(1);
            {
                // Recorded before the answer is made, so requests that are refused, failed or left
                // hanging appear in the list too. The lock ends here because answer takes the same
                // non-recursive mutex again.
                QMutexLocker lock(&mutex);
                requests.append(QString::fromUtf8(method + ' ' + path));
            }
            const Reply reply = answer(method, path, body);
            send(socket, method == "HEAD", reply);
        }

        // The gap between two events of a stream.
        static constexpr int kEventGapMilliseconds = 5;

        // Chooses among four forms: nothing at all, a whole reply cut half way, a whole reply, or
        // a stream. It returns at once and leaves later steps to timers, so other connections are
        // served in the meantime.
        void send(QTcpSocket* socket, bool headOnly, const Reply& reply) {
            if (reply.hang) return; // the connection stays open until the client gives up
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Fake\r\n";
            head += "Content-Type: " + reply.type + "\r\n";
            for (const QByteArray& header : reply.headers) head += header + "\r\n";
            head += "Connection: close\r\n";
            if (reply.cutAfter && reply.events.isEmpty() && !headOnly) {
                // A whole reply cut: half its body, then the connection drops.
                head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
                // The length promises the full body but half of it follows: for a body of 101
                // bytes, 50 are written. The client can therefore tell that the reply is
                // incomplete.
                socket->write(head + reply.body.left(reply.body.size() / 2));
                // abort throws away bytes not yet sent, so the event loop gets a few milliseconds
                // to write the first half before the connection drops.
                QTimer::singleShot(kEventGapMilliseconds, socket, [socket] { socket->abort(); });
                return;
            }
            if (reply.events.isEmpty() || headOnly) {
                head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
                // A HEAD request gets the headers of the full reply, its length included, and no
                // body. disconnectFromHost lets pending bytes go out before it closes.
                socket->write(head + (headOnly ? QByteArray() : reply.body));
                socket->disconnectFromHost();
                return;
            }
            socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
            const qsizetype count = reply.cutAfter ? *reply.cutAfter : reply.events.size();
            // Runs one step past the last event, and that step ends the stream. Seven events go
            // out at 5 to 35 ms and the closing chunk at 40 ms; cut after 3, they go out at 5, 10
            // and 15 ms and the connection drops at 20 ms.
            for (qsizetype i = 0; i <= count; ++i) {
                QByteArray chunk;
                // The size line is hexadecimal, as chunked encoding requires: an event of 26 bytes
                // is announced as 1a. The line break after the data is not counted.
                if (i < count)
                    chunk = QByteArray::number(reply.events[i].size(), 16) + "\r\n" +
                            reply.events[i] + "\r\n";
                else if (!reply.cutAfter)
                    chunk = "0\r\n\r\n";
                // The timer has the socket as its context, so the steps left over are cancelled if
                // the client goes away and the socket is deleted. chunk is captured by value
                // because reply is gone by the time the timer fires.
                QTimer::singleShot(kEventGapMilliseconds * (i + 1), socket, [socket, chunk] {
                    // A cut stream ends without the closing chunk, as a dropped connection does.
                    if (chunk.isEmpty()) return socket->abort();
                    socket->write(chunk);
                    // Only the closing chunk can match, as events are never empty and so never
                    // have size 0.
                    if (chunk == "0\r\n\r\n") socket->disconnectFromHost();
                });
            }
        }

        static Reply jsonReply(int status, const json& value) {
            return {status, QByteArray::fromStdString(value.dump())};
        }

        // Trims first so that trailing line breaks do not count: "one", "two" and a blank line
        // give "two". Blank text gives an empty string.
        static QString lastLine(const QString& text) {
            const QStringList lines = text.trimmed().split(u'\n');
            return lines.isEmpty() ? QString() : lines.last().trimmed();
        }

        // The reply to a conversation whose user texts are `texts`, or none for a refusal.
        static std::optional<QString> replyTo(const QStringList& texts) {
            // A request without user texts is still answered, with an empty line and a count of 0.
            const QString last = texts.isEmpty() ? QString() : texts.last();
            // Only the last text is looked at, so a conversation can go on after a refused turn
            // whose text stays in its history.
            if (last.contains(QStringLiteral("FAIL"))) return std::nullopt;
            // Counts texts, not occurrences: for "MSG one", "hello" and "MSG MSG two" the count is
            // 2, and the reply is "reply to MSG MSG two; MSG count 2".
            const auto count = std::count_if(texts.begin(), texts.end(), [](const QString& t) {
                return t.contains(QStringLiteral("MSG"));
            });
            return QStringLiteral("reply to %1; MSG count %2").arg(lastLine(last)).arg(count);
        }

        // A value of another type, null included, gives an empty string where a plain get would
        // throw.
        static QString text(const json& value) {
            return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
        }

        // An object with a value of each property's type.
        static json fromSchema(const json& schema) {
            json object = json::object();
            // The check for the key has to come first, because indexing a const json object with a
            // missing key is undefined.
            if (!schema.contains("properties") || !schema["properties"].is_object()) return object;
            for (const auto& [key, property] : schema["properties"].items()) {
                // Upper case makes "integer" and "INTEGER" the same. Properties n (integer), ok
                // (boolean) and s (string) give 10, true and "simple"; a missing type, or one that
                // is not a string, also gives "simple".
                const QString type = text(property.value("type", json())).toUpper();
                if (type == QStringLiteral("INTEGER") || type == QStringLiteral("NUMBER"))
                    object[key] = 10;
                else if (type == QStringLiteral("BOOLEAN"))
                    object[key] = true;
                else
                    object[key] = "simple";
            }
            return object;
        }

        // Frames each event as server-sent events do, ending it with a blank line. One data line
        // is enough because dump without an indent writes no line breaks. With named set, every
        // event needs a string under "type", which becomes its event name.
        static QList<QByteArray> events(const std::vector<json>& list, bool named) {
            QList<QByteArray> out;
            for (const json& event : list) {
                QByteArray one;
                if (named) one += "event: " + QByteArray::fromStdString(event["type"]) + "\n";
                one += "data: " + QByteArray::fromStdString(event.dump()) + "\n\n";
                out.append(one);
            }
            return out;
        }

        // The failure of a model request to `service` ("anthropic", "openai", "google"), none
        // while the service answers. A cut stream is made by the caller from its events.
        std::optional<Reply> failing(const char* service) const {
            // The settings are copied out under the lock and the reply is built after it is
            // released, so a concurrent fail does not wait for the JSON.
            Failure now;
            bool withRetryAfter;
            {
                QMutexLocker lock(&mutex);
                now = failure;
                withRetryAfter = retryAfter;
            }
            // A QByteArray makes the comparisons below compare the text; comparing the raw
            // pointers would not.
            const QByteArray name(service);
            const auto anthropicError = [](int status, const char* type, const char* message) {
                return jsonReply(
                    status, {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}});
            };
            // A null code has to become JSON null explicitly, since a json string cannot be built
            // from a null pointer.
            const auto openaiError = [](int status, const char* type, const char* code,
                                        const char* message) {
                return jsonReply(status, {{"error",
                                           {{"message", message},
                                            {"type", type},
                                            {"param", nullptr},
                                            {"code", code ? json(code) : json(nullptr)}}}});
            };
            const auto googleError = [](int status, const char* state, const char* message) {
                return jsonReply(
                    status,
                    {{"error", {{"code", status}, {"message", message}, {"status", state}}}});
            };
            Reply reply;
            switch (now) {
            // A cut reply has to exist before it can be cut, so the service carries on as if all
            // were well and cutIfFailing marks the result.
            case Failure::none:
            case Failure::cutStream:
                return std::nullopt;
            case Failure::slow:
                // send returns without writing when this is set, and the other fields do not
                // matter.
                reply.hang = true;
                return reply;
            case Failure::rateLimit:
                reply = name == "anthropic"
                            ? anthropicError(429, "rate_limit_error",
                                             "Number of requests has exceeded your rate limit.")
                        : name == "openai"
                            ? openaiError(429, "requests", "rate_limit_exceeded",
                                          "Rate limit reached for requests per min.")
                            : googleError(429, "RESOURCE_EXHAUSTED",
                                          "Resource has been exhausted (e.g. check quota).");
                // Added after the choice of service, so all three can carry it. The other failures
                // ignore retryAfter.
                if (withRetryAfter) reply.headers.append("retry-after: 1");
                return reply;
            case Failure::overloaded:
                return name == "anthropic" ? anthropicError(529, "overloaded_error", "Overloaded")
                       : name == "openai"
                           ? openaiError(500, "server_error", nullptr,
                                         "The server had an error while processing your "
                                         "request.")
                           : googleError(503, "UNAVAILABLE",
                                         "The model is overloaded. Please try again later.");
            case Failure::badKey:
                if (name == "anthropic")
                    return anthropicError(401, "authentication_error", "invalid x-api-key");
                if (name == "openai")
                    return openaiError(401, "invalid_request_error", "invalid_api_key",
                                       "Incorrect API key provided: sk-loop***key.");
                // Built by hand because the details list has no place in googleError. It is the
                // entry with the reason API_KEY_INVALID that sets this apart from other 400
                // replies, such as the one refusal makes.
                reply = jsonReply(400,
                                  {{"error",
                                    {{"code", 400},
                                     {"message", "API key not valid. Please pass a valid API key."},
                                     {"status", "INVALID_ARGUMENT"},
                                     {"details", json::array({{{"@type", "type.googleapis.com/"
                                                                         "google.rpc.ErrorInfo"},
                                                               {"reason", "API_KEY_INVALID"},
                                                               {"domain", "googleapis.com"}}})}}}});
                return reply;
            }
            // Every Failure returns from the switch; a new one that is not handled there would be
            // answered as if nothing failed.
            return std::nullopt;
        }

        // `reply` cut after its first events (a whole reply: half way through its body) when the
        // service is to cut its replies.
        Reply cutIfFailing(Reply reply) const {
            QMutexLocker lock(&mutex);
            // Half the number of events, rounded down: 7 become 3, and 3 become 1. A whole reply
            // has none and gets 0, where only the fact that cutAfter is set matters, as send then
            // halves the body. Refusals and token counts do not pass through here, so they are
            // never cut.
            if (failure == Failure::cutStream) reply.cutAfter = reply.events.size() / 2;
            return reply;
        }

        // Serves anthropic and google; openai and chat write their own refusal, whose error also
        // has a code.
        static Reply refusal(const char* service) {
            if (QByteArray(service) == "google")
                return jsonReply(400, {{"error",
                                        {{"code", 400},
                                         {"message", "fake refusal"},
                                         {"status", "INVALID_ARGUMENT"}}}});
            return jsonReply(
                400, {{"type", "error"},
                      {"error", {{"type", "invalid_request_error"}, {"message", "fake refusal"}}}});
        }

        Reply answer(const QByteArray& method, const QByteArray& path, const QByteArray& raw) {
            // Any other method gets an empty object, whatever the path and the failure in force.
            // For HEAD, send leaves out the body.
            if (method != "POST") return {200, "{}"};
            // With exceptions turned off, bad input gives a discarded value. That is no object, so
            // it takes the same 400 as valid JSON of another kind, such as a list.
            const json body = json::parse(raw.toStdString(), nullptr, false);
            if (!body.is_object()) return jsonReply(400, {{"error", {{"message", "not JSON"}}}});
            // Has to stand before the next test, whose shorter prefix also matches this path.
            // Token counts do not consult failing, so they are answered even while model requests
            // fail.
            if (path.startsWith("/v1/messages/count_tokens"))
                return jsonReply(200, {{"input_tokens", 10}});
            if (path.startsWith("/v1/messages")) return anthropic(body);
            if (path.startsWith("/v1/responses")) return openai(body);
            if (path.startsWith("/v1/chat/completions")) return chat(body);
            if (path.contains(":countTokens")) return jsonReply(200, {{"totalTokens", 10}});
            // The missing first letter lets one test match both generateContent and
            // streamGenerateContent, which differ in the case of the g.
            if (path.contains("enerateContent")) return google(body, path.contains("stream"));
            return jsonReply(404, {{"error", {{"message", "no such service"}}}});
        }

        Reply anthropic(const json& body) {
            // Checked before the texts are read, so a scripted failure wins over a refusal for
            // "FAIL".
            if (std::optional<Reply> failed = failing("anthropic")) return *failed;
            QStringList texts;
            for (const json& message : body.value("messages", json::array())) {
                if (message.value("role", "") != "user") continue;
                // Content is either a plain string or a list of parts. Each text part counts as a
                // user text of its own, so one message can add several, and parts of other types,
                // such as tool results, add nothing. Every user message has to have a content, as
                // the lookup is on a const object.
                const json& content = message["content"];
                if (content.is_string()) texts.append(text(content));
                if (content.is_array())
                    for (const json& part : content)
                        if (part.value("type", "") == "text") texts.append(text(part["text"]));
            }
            const std::optional<QString> reply = replyTo(texts);
            if (!reply) return refusal("anthropic");
            // A tool of this name is taken as the request for a structured answer. The reply text
            // then travels as the tool's input under "answer", and the stop reason becomes
            // "tool_use".
            bool structured = false;
            for (const json& tool : body.value("tools", json::array()))
                if (tool.value("name", "") == "StructuredOutput") structured = true;
            // Echoes the model that was asked for, so the client sees its own choice in the reply.
            const json model = body.value("model", json("model"));
            // A turn asking for "EXPENSIVE" reads a million tokens: dollars at any model's price.
            const json usage = {
                {"input_tokens",
                 !texts.isEmpty() && texts.last().contains(QStringLiteral("EXPENSIVE")) ? 1000000
                                                                                        : 10},
                {"output_tokens", 5}};
            if (!body.value("stream", false)) {
                json content = structured ? json{{"type", "tool_use"},
                                                 {"id", "toolu_1"},
                                                 {"name", "StructuredOutput"},
                                                 {"input", {{"answer", reply->toStdString()}}}}
                                          : json{{"type", "text"}, {"text", reply->toStdString()}};
                return cutIfFailing(
                    jsonReply(200, {{"id", "msg_1"},
                                    {"type", "message"},
                                    {"role", "assistant"},
                                    {"model", model},
                                    {"content", json::array({content})},
                                    {"stop_reason", structured ? "tool_use" : "end_turn"},
                                    {"stop_sequence", nullptr},
                                    {"usage", usage}}));
            }
            // The block opens empty, and the delta that follows fills it.
            json block = structured ? json{{"type", "tool_use"},
                                           {"id", "toolu_1"},
                                           {"name", "StructuredOutput"},
                                           {"input", json::object()}}
                                    : json{{"type", "text"}, {"text", ""}};
            // partial_json is a string that itself holds JSON, hence the inner dump: the client
            // joins such pieces and parses the result. Here one piece carries the whole object.
            json delta = structured
                             ? json{{"type", "input_json_delta"},
                                    {"partial_json", json{{"answer", reply->toStdString()}}.dump()}}
                             : json{{"type", "text_delta"}, {"text", reply->toStdString()}};
            // The order is that of a real message: start, block opened, filled and closed, then
            // the stop reason and the end. A cut after 3 of these 7 events leaves a block opened
            // with no text in it.
            const std::vector<json> list = {
                {{"type", "message_start"},
                 {"message",
                  {{"id", "msg_1"},
                   {"type", "message"},
                   {"role", "assistant"},
                   {"model", model},
                   {"content", json::array()},
                   {"stop_reason", nullptr},
                   {"stop_sequence", nullptr},
                   {"usage", usage}}}},
                {{"type", "ping"}},
                {{"type", "content_block_start"}, {"index", 0}, {"content_block", block}},
                {{"type", "content_block_delta"}, {"index", 0}, {"delta", delta}},
                {{"type", "content_block_stop"}, {"index", 0}},
                {{"type", "message_delta"},
                 {"delta",
                  {{"stop_reason", structured ? "tool_use" : "end_turn"},
                   {"stop_sequence", nullptr}}},
                 {"usage", {{"output_tokens", 5}}}},
                {{"type", "message_stop"}}};
            return cutIfFailing(stream(events(list, true)));
        }

        // Answers as a stream whatever the request says about streaming. The texts come from the
        // input items with the user role, and of those only the parts of type "input_text".
        Reply openai(const json& body) {
            if (std::optional<Reply> failed = failing("openai")) return *failed;
            QStringList texts;
            for (const json& item : body.value("input", json::array())) {
                // The check for content also protects the lookup below, since an item need not
                // have one.
                if (item.value("role", "") != "user" || !item.contains("content")) continue;
                for (const json& part : item["content"])
                    if (part.value("type", "") == "input_text") texts.append(text(part["text"]));
            }
            const std::optional<QString> reply = replyTo(texts);
            if (!reply)
                return jsonReply(400, {{"error",
                                        {{"message", "fake refusal"},
                                         {"type", "invalid_request_error"},
                                         {"code", nullptr}}}});
            // The finished item repeats the full text, so a client that ignores the deltas still
            // gets the same reply.
            const json message = {{"type", "message"},
                                  {"role", "assistant"},
                                  {"id", "msg_1"},
                                  {"content", json::array({{{"type", "output_text"},
                                                            {"text", reply->toStdString()}}})}};
            const std::string said = reply->toStdString();
            // The two deltas join up to the text in the finished item. A cut after 3 of these 6
            // events leaves the client with the first half of the text and no
            // "response.completed".
            const std::vector<json> list = {
                {{"type", "response.created"}, {"response", {{"id", "resp_1"}}}},
                {{"type", "response.output_item.added"},
                 {"output_index", 0},
                 {"item",
                  {{"type", "message"},
                   {"role", "assistant"},
                   {"id", "msg_1"},
                   {"content", json::array()}}}},
                {{"type", "response.output_text.delta"},
                 {"item_id", "msg_1"},
                 {"output_index", 0},
                 {"content_index", 0},
                 {"delta", said.substr(0, said.size() / 2)}},
                {{"type", "response.output_text.delta"},
                 {"item_id", "msg_1"},
                 {"output_index", 0},
                 {"content_index", 0},
                 {"delta", said.substr(said.size() / 2)}},
                {{"type", "response.output_item.done"}, {"output_index", 0}, {"item", message}},
                {{"type", "response.completed"},
                 {"response",
                  {{"id", "resp_1"},
                   {"usage",
                    {{"input_tokens", 10},
                     {"input_tokens_details", nullptr},
                     {"output_tokens", 5},
                     {"output_tokens_details", nullptr},
                     {"total_tokens", 15}}}}}}};
            return cutIfFailing(stream(events(list, true)));
        }

        // OpenAI's chat completions, as the application's own provider asks them (no stream).
        Reply chat(const json& body) {
            // Fails in the same words as openai, as both speak for one vendor.
            if (std::optional<Reply> failed = failing("openai")) return *failed;
            QStringList texts;
            for (const json& message : body.value("messages", json::array()))
                if (message.value("role", "") == "user") texts.append(text(message["content"]));
            const std::optional<QString> reply = replyTo(texts);
            if (!reply)
                return jsonReply(400, {{"error",
                                        {{"message", "fake refusal"},
                                         {"type", "invalid_request_error"},
                                         {"code", nullptr}}}});
            return cutIfFailing(jsonReply(
                200, {{"id", "chatcmpl-1"},
                      {"object", "chat.completion"},
                      {"choices",
                       json::array({{{"index", 0},
                                     {"message",
                                      {{"role", "assistant"}, {"content", reply->toStdString()}}},
                                     {"finish_reason", "stop"}}})},
                      {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}}));
        }

        Reply google(const json& body, bool streamed) {
            if (std::optional<Reply> failed = failing("google")) return *failed;
            QString reply;
            const json config = body.value("generationConfig", json::object());
            // The schema may come under either of two names, and responseJsonSchema wins when both
            // are there. With neither, the value is null and the request is treated as
            // conversation.
            const json schema = config.contains("responseJsonSchema")
                                    ? config["responseJsonSchema"]
                                    : config.value("responseSchema", json());
            if (schema.is_object()) {
                // The object is sent as JSON text inside an ordinary text part. This path skips
                // replyTo, so "FAIL" in the request is not refused and no count appears.
                reply = QString::fromStdString(fromSchema(schema).dump());
            } else {
                QStringList texts;
                for (const json& content : body.value("contents", json::array())) {
                    // Only contents that name the user role are read; one without a role is passed
                    // over.
                    if (content.value("role", "") != "user") continue;
                    for (const json& part : content.value("parts", json::array()))
                        if (part.contains("text")) texts.append(text(part["text"]));
                }
                const std::optional<QString> answered = replyTo(texts);
                if (!answered) return refusal("google");
                reply = *answered;
            }
            // A streamed reply comes in three chunks of its text; the last carries the ending.
            const auto chunk = [](const QString& part, bool last) {
                json candidate = {
                    {"content",
                     {{"role", "model"}, {"parts", json::array({{{"text", part.toStdString()}}})}}},
                    {"index", 0}};
                if (last) candidate["finishReason"] = "STOP";
                json response = {{"candidates", json::array({candidate})},
                                 {"modelVersion", "loopback"}};
                if (last)
                    response["usageMetadata"] = {{"promptTokenCount", 10},
                                                 {"candidatesTokenCount", 5},
                                                 {"totalTokenCount", 15}};
                return response;
            };
            // A whole reply is the same object as a stream's last chunk, so it carries the finish
            // reason and the usage.
            if (!streamed) return cutIfFailing(jsonReply(200, chunk(reply, true)));
            const qsizetype third = reply.size() / 3;
            QList<QByteArray> parts;
            for (int i = 0; i < 3; ++i) {
                // The last part takes the remainder: 20 characters give 6, 6 and 8. With fewer
                // than 3 characters the first two parts are empty and the third holds everything.
                const QString part = i < 2 ? reply.mid(i * third, third) : reply.mid(2 * third);
                // Framed here and not through events, because these chunks have no event name and
                // end their lines with a carriage return as well. A cut leaves only the first of
                // the three.
                parts.append("data: " + QByteArray::fromStdString(chunk(part, i == 2).dump()) +
                             "\r\n\r\n");
            }
            return cutIfFailing(stream(parts));
        }
    };

    std::unique_ptr<Impl> impl_;
};

} // namespace apptest
