#pragma once
// A loopback stand-in for the model services of the three command-line tools, for running the
// real tools offline: the messages API of Anthropic, the responses API of OpenAI and the
// generateContent API of Google, streamed the way the tools ask for. It answers every turn with
// "reply to <the last line of the last user text>; MSG count <N>", where N counts the user texts
// of the request that hold "MSG", so that a test sees whether a turn carried the earlier turns of
// its conversation. A last user text holding "FAIL" is refused with HTTP 400 "fake refusal".
// Requests that ask for JSON by a schema (a tool's own helper calls) get an object made from
// the schema. It runs on a thread of its own and records the path of every request.
#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QMutex>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <memory>

namespace apptest {

class FakeModelServices {
  public:
    FakeModelServices() : impl_(std::make_unique<Impl>()) {
        impl_->moveToThread(&impl_->thread);
        impl_->thread.start();
        QMetaObject::invokeMethod(
            impl_.get(), [impl = impl_.get()] { impl->listen(); }, Qt::BlockingQueuedConnection);
    }
    ~FakeModelServices() {
        QMetaObject::invokeMethod(
            impl_.get(),
            [impl = impl_.get()] {
                for (QObject* child : impl->children()) delete child;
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
        QMutexLocker lock(&impl_->mutex);
        return impl_->requests;
    }

  private:
    using json = nlohmann::json;

    class Impl : public QObject {
      public:
        QThread thread;
        QTcpServer* server = nullptr;
        quint16 port = 0;
        mutable QMutex mutex;
        QStringList requests;

        void listen() {
            server = new QTcpServer(this);
            server->listen(QHostAddress::LocalHost, 0);
            port = server->serverPort();
            connect(server, &QTcpServer::newConnection, this, [this] {
                while (QTcpSocket* socket = server->nextPendingConnection()) {
                    auto buffer = std::make_shared<QByteArray>();
                    connect(socket, &QTcpSocket::readyRead, socket,
                            [this, socket, buffer] { read(socket, *buffer); });
                    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                }
            });
        }

        // One request at a time per connection; bodies by length or in chunks.
        void read(QTcpSocket* socket, QByteArray& buffer) {
            buffer += socket->readAll();
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0) return;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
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
                qsizetype at = end + 4;
                for (;;) {
                    const qsizetype lineEnd = buffer.indexOf("\r\n", at);
                    if (lineEnd < 0) return;
                    const qsizetype size =
                        buffer.mid(at, lineEnd - at).trimmed().toLongLong(nullptr, 16);
                    if (buffer.size() < lineEnd + 2 + size + 2) return;
                    if (size == 0) break;
                    body += buffer.mid(lineEnd + 2, size);
                    at = lineEnd + 2 + size + 2;
                }
            } else {
                if (buffer.size() < end + 4 + length) return;
                body = buffer.mid(end + 4, length);
            }
            buffer.clear();
            const QByteArray method = start.value(0), path = start.value(1);
            {
                QMutexLocker lock(&mutex);
                requests.append(QString::fromUtf8(method + ' ' + path));
            }
            const Reply reply = answer(method, path, body);
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Fake\r\n";
            head += "Content-Type: " + reply.type + "\r\n";
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";
            socket->write(head + (method == "HEAD" ? QByteArray() : reply.body));
            socket->disconnectFromHost();
        }

        struct Reply {
            int status = 200;
            QByteArray body;
            QByteArray type = "application/json";
        };

        static Reply jsonReply(int status, const json& value) {
            return {status, QByteArray::fromStdString(value.dump())};
        }

        static QString lastLine(const QString& text) {
            const QStringList lines = text.trimmed().split(u'\n');
            return lines.isEmpty() ? QString() : lines.last().trimmed();
        }

        // The reply to a conversation whose user texts are `texts`, or none for a refusal.
        static std::optional<QString> replyTo(const QStringList& texts) {
            const QString last = texts.isEmpty() ? QString() : texts.last();
            if (last.contains(QStringLiteral("FAIL"))) return std::nullopt;
            const auto count = std::count_if(texts.begin(), texts.end(), [](const QString& t) {
                return t.contains(QStringLiteral("MSG"));
            });
            return QStringLiteral("reply to %1; MSG count %2").arg(lastLine(last)).arg(count);
        }

        static QString text(const json& value) {
            return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
        }

        // An object with a value of each property's type.
        static json fromSchema(const json& schema) {
            json object = json::object();
            if (!schema.contains("properties") || !schema["properties"].is_object()) return object;
            for (const auto& [key, property] : schema["properties"].items()) {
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

        static QByteArray events(const std::vector<json>& list, bool named) {
            QByteArray out;
            for (const json& event : list) {
                if (named) out += "event: " + QByteArray::fromStdString(event["type"]) + "\n";
                out += "data: " + QByteArray::fromStdString(event.dump()) + "\n\n";
            }
            return out;
        }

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
            if (method != "POST") return {200, "{}"};
            const json body = json::parse(raw.toStdString(), nullptr, false);
            if (!body.is_object()) return jsonReply(400, {{"error", {{"message", "not JSON"}}}});
            if (path.startsWith("/v1/messages/count_tokens"))
                return jsonReply(200, {{"input_tokens", 10}});
            if (path.startsWith("/v1/messages")) return anthropic(body);
            if (path.startsWith("/v1/responses")) return openai(body);
            if (path.contains(":countTokens")) return jsonReply(200, {{"totalTokens", 10}});
            if (path.contains("enerateContent")) return google(body, path.contains("stream"));
            return jsonReply(404, {{"error", {{"message", "no such service"}}}});
        }

        Reply anthropic(const json& body) {
            QStringList texts;
            for (const json& message : body.value("messages", json::array())) {
                if (message.value("role", "") != "user") continue;
                const json& content = message["content"];
                if (content.is_string()) texts.append(text(content));
                if (content.is_array())
                    for (const json& part : content)
                        if (part.value("type", "") == "text") texts.append(text(part["text"]));
            }
            const std::optional<QString> reply = replyTo(texts);
            if (!reply) return refusal("anthropic");
            bool structured = false;
            for (const json& tool : body.value("tools", json::array()))
                if (tool.value("name", "") == "StructuredOutput") structured = true;
            const json model = body.value("model", json("model"));
            const json usage = {{"input_tokens", 10}, {"output_tokens", 5}};
            json block = structured ? json{{"type", "tool_use"},
                                           {"id", "toolu_1"},
                                           {"name", "StructuredOutput"},
                                           {"input", json::object()}}
                                    : json{{"type", "text"}, {"text", ""}};
            json delta = structured
                             ? json{{"type", "input_json_delta"},
                                    {"partial_json", json{{"answer", reply->toStdString()}}.dump()}}
                             : json{{"type", "text_delta"}, {"text", reply->toStdString()}};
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
                {{"type", "content_block_start"}, {"index", 0}, {"content_block", block}},
                {{"type", "content_block_delta"}, {"index", 0}, {"delta", delta}},
                {{"type", "content_block_stop"}, {"index", 0}},
                {{"type", "message_delta"},
                 {"delta",
                  {{"stop_reason", structured ? "tool_use" : "end_turn"},
                   {"stop_sequence", nullptr}}},
                 {"usage", {{"output_tokens", 5}}}},
                {{"type", "message_stop"}}};
            return {200, events(list, true), "text/event-stream"};
        }

        Reply openai(const json& body) {
            QStringList texts;
            for (const json& item : body.value("input", json::array())) {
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
            const json message = {{"type", "message"},
                                  {"role", "assistant"},
                                  {"id", "msg_1"},
                                  {"content", json::array({{{"type", "output_text"},
                                                            {"text", reply->toStdString()}}})}};
            const std::vector<json> list = {
                {{"type", "response.created"}, {"response", {{"id", "resp_1"}}}},
                {{"type", "response.output_item.done"}, {"item", message}},
                {{"type", "response.completed"},
                 {"response",
                  {{"id", "resp_1"},
                   {"usage",
                    {{"input_tokens", 10},
                     {"input_tokens_details", nullptr},
                     {"output_tokens", 5},
                     {"output_tokens_details", nullptr},
                     {"total_tokens", 15}}}}}}};
            return {200, events(list, true), "text/event-stream"};
        }

        Reply google(const json& body, bool stream) {
            QString reply;
            const json config = body.value("generationConfig", json::object());
            const json schema = config.contains("responseJsonSchema")
                                    ? config["responseJsonSchema"]
                                    : config.value("responseSchema", json());
            if (schema.is_object()) {
                reply = QString::fromStdString(fromSchema(schema).dump());
            } else {
                QStringList texts;
                for (const json& content : body.value("contents", json::array())) {
                    if (content.value("role", "") != "user") continue;
                    for (const json& part : content.value("parts", json::array()))
                        if (part.contains("text")) texts.append(text(part["text"]));
                }
                const std::optional<QString> answered = replyTo(texts);
                if (!answered) return refusal("google");
                reply = *answered;
            }
            const json response = {
                {"candidates",
                 json::array({{{"content",
                                {{"role", "model"},
                                 {"parts", json::array({{{"text", reply.toStdString()}}})}}},
                               {"finishReason", "STOP"},
                               {"index", 0}}})},
                {"usageMetadata",
                 {{"promptTokenCount", 10}, {"candidatesTokenCount", 5}, {"totalTokenCount", 15}}},
                {"modelVersion", "loopback"}};
            if (!stream) return jsonReply(200, response);
            return {200, "data: " + QByteArray::fromStdString(response.dump()) + "\r\n\r\n",
                    "text/event-stream"};
        }
    };

    std::unique_ptr<Impl> impl_;
};

} // namespace apptest
