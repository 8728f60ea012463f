#pragma once
// The real application binary as an end-to-end test starts and drives it: launched with a free
// port in QUILLBARROW_CONTROL_PORT (offscreen, or under xvfb-run), found through its
// "control.json", and called over one connection, one JSON-RPC request line at a time.
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <optional>
#include <signal.h>
#include <string>

namespace e2e {

using json = nlohmann::json;

inline uint16_t freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost)) return 0;
    return probe.serverPort();
}

inline QString discoveryFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           u"/Quillbarrow/control.json"_qs;
}

class RunningApp {
  public:
    // `extra`: variables set for the application on top of this process's environment.
    RunningApp(const QString& program, const QStringList& arguments, const QString& platform,
               const QMap<QString, QString>& extra = {}) {
        QFile::remove(discoveryFile());
        port_ = freePort();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = extra.begin(); it != extra.end(); ++it)
            environment.insert(it.key(), it.value());
        environment.insert(u"QT_QPA_PLATFORM"_qs, platform);
        environment.insert(u"QUILLBARROW_CONTROL_PORT"_qs, QString::number(port_));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
    }
    ~RunningApp() {
        // Under xvfb-run the application is a grandchild: end it by the pid it published, so
        // xvfb-run can close its X server and return.
        if (appPid_ > 0 && appPid_ != process_.processId()) {
            ::kill(appPid_, SIGTERM);
            if (process_.waitForFinished(10000)) return;
        }
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Waits for the discovery file, then connects to the port it names.
    bool connect() {
        std::optional<json> found;
        apptest::waitUntil([&] {
            QFile file(discoveryFile());
            if (!file.open(QIODevice::ReadOnly)) return false;
            const json body = json::parse(file.readAll().toStdString(), nullptr, false);
            if (!body.is_object()) return false;
            found = body;
            return true;
        });
        if (!found) return false;
        appPid_ = (*found).value("pid", 0);
        EXPECT_EQ((*found)["port"], port_);
        EXPECT_EQ((*found)["protocol"], "jsonrpc-2.0-lines");
        socket_.connectToHost(u"127.0.0.1"_qs, (*found)["port"].get<uint16_t>());
        return socket_.waitForConnected(int(apptest::kHangDeadline.count()));
    }

    json call(const std::string& method, json params = json::object()) {
        json request = {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}};
        if (!params.empty()) request["params"] = std::move(params);
        socket_.write(QByteArray::fromStdString(request.dump() + "\n"));
        socket_.flush();
        while (!socket_.canReadLine())
            if (!socket_.waitForReadyRead(int(apptest::kHangDeadline.count()))) return nullptr;
        const json reply = json::parse(socket_.readLine().toStdString());
        EXPECT_EQ(reply["id"], id_);
        return reply;
    }
    json result(const std::string& method, json params = json::object()) {
        const json reply = call(method, std::move(params));
        EXPECT_TRUE(reply.contains("result")) << method << ": " << reply.dump();
        return reply.value("result", json());
    }

    // The application's own process id (under xvfb-run a grandchild), once connected.
    pid_t pid() const { return appPid_; }

  private:
    QProcess process_;
    QTcpSocket socket_;
    uint16_t port_ = 0;
    pid_t appPid_ = 0;
    int id_ = 0;
};

} // namespace e2e
