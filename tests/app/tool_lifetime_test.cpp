// A command-line tool and what it starts end with the application, however the application
// ends: a clean quit on SIGTERM (the shell's handling), SIGTERM with no handler, SIGKILL. The
// stand-in tool ignores SIGTERM, and so does the child it leaves running; a second child leaves
// the tool's session and process group as a daemon does.
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

namespace {

constexpr auto kOuterDeadline = std::chrono::seconds(60);

// The tool: ignores SIGTERM, starts a child that inherits that and one in a session of its own,
// and writes the three ids.
constexpr char kStubbornTool[] = "#!/bin/sh\n"
                                 "trap '' TERM\n"
                                 "sleep 600 &\n"
                                 "child=$!\n"
                                 "setsid sleep 700 &\n"
                                 "echo \"$$ $child $!\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n"
                                 "wait\n";

// Gone, or a zombie waiting for its new parent to collect it.
bool gone(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

QList<pid_t> readPids(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return {};
    QList<pid_t> pids;
    for (const QByteArray& word : in.readAll().simplified().split(' '))
        if (const int pid = word.toInt(); pid > 0) pids.append(pid);
    return pids;
}

} // namespace

TEST(ToolLifetime, ToolAndItsChildEndWithTheApplication) {
    struct Case {
        const char* name;
        int signal;
        bool quitHandler;
    };
    const Case cases[] = {
        {"SIGTERM, the shell's clean quit", SIGTERM, true},
        {"SIGINT, the shell's clean quit", SIGINT, true},
        {"SIGTERM, no handler", SIGTERM, false},
        {"SIGKILL", SIGKILL, true},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString tool = folder.filePath(QStringLiteral("stubborn-tool"));
    {
        QFile out(tool);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(kStubbornTool);
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString pidFile = folder.filePath(QStringLiteral("pids-%1").arg(++round));
        QProcess host;
        QStringList arguments;
        if (!c.quitHandler) arguments << QStringLiteral("--no-quit-handler");
        arguments << tool << pidFile;
        host.start(QStringLiteral(MORROWDALE_TOOL_RUNNER_HOST), arguments);
        ASSERT_TRUE(host.waitForStarted());
        ASSERT_TRUE(
            apptest::waitUntil([&] { return readPids(pidFile).size() == 3; }, kOuterDeadline))
            << host.readAllStandardError().toStdString();
        const QList<pid_t> pids = readPids(pidFile);

        ::kill(pid_t(host.processId()), c.signal);
        ASSERT_TRUE(host.waitForFinished(int(std::chrono::milliseconds(kOuterDeadline).count())));
        if (c.quitHandler && c.signal != SIGKILL) {
            // The normal quit path ran: the process exited, it was not ended by the signal.
            EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(host.exitCode(), 128 + c.signal);
        } else {
            EXPECT_EQ(host.exitStatus(), QProcess::CrashExit);
        }
        EXPECT_TRUE(apptest::waitUntil(
            [&] { return gone(pids[0]) && gone(pids[1]) && gone(pids[2]); }, kOuterDeadline))
            << "tool " << pids[0] << ", its child " << pids[1] << " or its child in a session of "
            << "its own " << pids[2] << " outlived the application";
    }
}
