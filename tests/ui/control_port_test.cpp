// Starting the control port from the main window: the port setting, one server per process, and
// a start that fails being logged and tried again when the window is shown next.
#include "control_test_client.h"
#include "support/window_fixture.h"

#include "base/app_settings.h"
#include "shell/control_port.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include <algorithm>

using namespace morrowdale;

namespace {

// Listening without a port number lets the system pick an unused one. The probe is destroyed on
// return, which closes its socket, so the server under test can bind that number.
uint16_t freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

TEST(ControlStart, PortComesFromTheEnvironmentElseTheSettingAndStartsOnce) {
    const uint16_t free = freePort();
    // An empty optional means the variable is absent, the setting is removed, or no server is
    // expected. An absent variable is a different case from an empty one.
    struct Case {
        std::optional<QByteArray> variable;
        std::optional<int> setting;
        std::optional<uint16_t> port;
    };
    // A usable variable beats the setting, so "+" before the free port wins over 9. "0" and "abc"
    // give no port and fall through to the setting. 70000 is above 65535, the highest port number.
    const Case cases[] = {
        {QByteArray::number(free), std::nullopt, free},
        {"+" + QByteArray::number(free), 9, free},
        {"0", free, free},
        {"abc", free, free},
        {"", std::nullopt, std::nullopt},
        {std::nullopt, 0, std::nullopt},
        {std::nullopt, -5, std::nullopt},
        {std::nullopt, 70000, std::nullopt},
    };
    for (const Case& c : cases) {
        AppSettings settings;
        // The setting outlasts each AppSettings object. Without the removal, the fifth case would
        // find the fourth's port and start a server.
        if (c.setting)
            settings.setInt(u"controlAPIPort"_qs, *c.setting);
        else
            settings.remove(u"controlAPIPort"_qs);
        settings.sync();
        QMap<QByteArray, QByteArray> variables;
        if (c.variable) variables["QUILLBARROW_CONTROL_PORT"] = *c.variable;
        AppEnvironment env(apptest::environment(variables));
        ControlPort control(env, nullptr, env.environment().variable);
        control.start();
        ASSERT_EQ(control.server() != nullptr, c.port.has_value());
        if (!c.port) continue;
        EXPECT_EQ(control.server()->port(), *c.port);
        // The same pointer after a second start shows that the running server was kept, not
        // replaced.
        ControlServer* first = control.server();
        control.start();
        EXPECT_EQ(control.server(), first);
        apptest::ControlClient client(*c.port);
        EXPECT_EQ(client.call("describe")["result"].size(),
                  control.server()->api().commands().size());
    }
    AppSettings().remove(u"controlAPIPort"_qs);
}

TEST(ControlStart, AFailedStartIsLoggedAndTriedAgainWhenTheWindowIsShownNext) {
    // The holder occupies the port, so the window's own start cannot bind it.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost));
    const uint16_t port = holder.serverPort();
    // Counted before the fixture exists, because building it already triggers the failing start.
    const qsizetype before = apptest::logLines().size();
    uitest::WindowFixture fixture({{"QUILLBARROW_CONTROL_PORT", QByteArray::number(port)}});
    EXPECT_EQ(fixture.window->controlPort().server(), nullptr);
    const QString expected = u"[app] [ERR] control API could not start on port %1: "_qs.arg(port);
    const QStringList lines = apptest::newLogLines(before);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
        return line.contains(expected);
    })) << lines.join(u'\n').toStdString();

    holder.close();
    // Showing a visible window sends no show event in Qt, so it is hidden first.
    fixture.window->hide();
    fixture.window->show();
    ASSERT_NE(fixture.window->controlPort().server(), nullptr);
    EXPECT_EQ(fixture.window->controlPort().server()->port(), port);
    apptest::ControlClient client(port);
    EXPECT_EQ(client.call("status")["result"]["audioLoaded"], false);
}
