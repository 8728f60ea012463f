// The process runner with a scripted stand-in tool: lookup folders, environment, private working
// folder, exit codes, time limits with a tool that ignores SIGTERM, large and binary output.
#include "llm/cli_process_runner.h"

#include "support/app_test_support.h"
#include "support/fake_cli_tool.h"
#include "support/llm_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

using namespace morrowdale;

namespace {

// A sleep the tool would end by itself only long after every stop the tests wait for; the tests
// check the tool was stopped before it, never how soon.
const char* const kSleepsLong = "300";
constexpr qint64 kSleepsLongMs = 300'000;

class ProcessRunner : public apptest::LLMTest {
  protected:
    ProcessRunner() {
        apptest::resetFakeTool();
        tools = folder.path() + QStringLiteral("/tools");
        tool = apptest::installFakeTool(tools, QStringLiteral("tool"));
    }
    ~ProcessRunner() override { apptest::resetFakeTool(); }

    QMap<QString, QString> environmentOfRun() {
        const QString file = folder.path() + QStringLiteral("/env");
        qputenv("FAKE_TOOL_ENV_FILE", file.toUtf8());
        EXPECT_TRUE(CLIProcessRunner::run(tool, {}, 10));
        QFile in(file);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        QMap<QString, QString> values;
        for (const QByteArray& line : in.readAll().split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0)
                values.insert(QString::fromUtf8(line.left(equals)),
                              QString::fromUtf8(line.mid(equals + 1)));
        }
        return values;
    }

    QString tools;
    QString tool;
};

} // namespace

TEST_F(ProcessRunner, FindsToolsOnPathAndInTheInstallFolders) {
    const QString local = home + QStringLiteral("/.local/bin");
    const QString extra = folder.path() + QStringLiteral("/extra");
    EXPECT_EQ(CLIProcessRunner::resolveExecutable(QStringLiteral("claude")),
              QStringLiteral("claude"));
    apptest::installFakeTool(local, QStringLiteral("claude"));
    apptest::installFakeTool(extra, QStringLiteral("claude"));
    EXPECT_EQ(CLIProcessRunner::resolveExecutable(QStringLiteral("claude"), {extra}),
              local + QStringLiteral("/claude"));

    EXPECT_EQ(CLIProcessRunner::resolveExecutable(QStringLiteral("codex"), {extra}),
              QStringLiteral("codex"));
    apptest::installFakeTool(extra, QStringLiteral("codex"));
    EXPECT_EQ(CLIProcessRunner::resolveExecutable(QStringLiteral("codex"), {extra}),
              extra + QStringLiteral("/codex"));
    QFile::setPermissions(extra + QStringLiteral("/codex"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(CLIProcessRunner::resolveExecutable(QStringLiteral("codex"), {extra}),
              QStringLiteral("codex"));

    // A tool on the application's PATH is found there, before the install folders; one under
    // npm's global prefix is found too.
    qputenv("PATH", (tools + QStringLiteral(":/usr/bin:/bin")).toUtf8());
    EXPECT_EQ(CLIProcessRunner::resolveExecutable(QStringLiteral("tool")),
              tools + QStringLiteral("/tool"));
    QFile npmrc(home + QStringLiteral("/.npmrc"));
    ASSERT_TRUE(npmrc.open(QIODevice::WriteOnly));
    npmrc.write("color=false\nprefix = ~/npm-global\n");
    npmrc.close();
    apptest::installFakeTool(home + QStringLiteral("/npm-global/bin"), QStringLiteral("gemini"));
    EXPECT_EQ(CLIProcessRunner::resolveExecutable(QStringLiteral("gemini")),
              home + QStringLiteral("/npm-global/bin/gemini"));
}

TEST_F(ProcessRunner, FindsNodeToolsWhereNpmAndNvmPutThemAndChecksTheirInterpreter) {
    // npm's documented user prefix, without any .npmrc.
    apptest::installFakeTool(home + QStringLiteral("/.npm-global/bin"), QStringLiteral("codex"));
    EXPECT_EQ(CLIProcessRunner::resolveExecutable(QStringLiteral("codex")),
              home + QStringLiteral("/.npm-global/bin/codex"));

    // nvm: the version its default alias names, the newest that matches.
    const QString versions = home + QStringLiteral("/.nvm/versions/node/");
    for (const char* version : {"v18.20.0", "v20.9.0", "v20.11.1", "v22.1.0"})
        apptest::installFakeTool(versions + QString::fromLatin1(version) + QStringLiteral("/bin"),
                                 QStringLiteral("gemini"));
    QDir().mkpath(home + QStringLiteral("/.nvm/alias"));
    QFile alias(home + QStringLiteral("/.nvm/alias/default"));
    ASSERT_TRUE(alias.open(QIODevice::WriteOnly));
    alias.write("20\n");
    alias.close();
    EXPECT_EQ(CLIProcessRunner::resolveExecutable(QStringLiteral("gemini")),
              versions + QStringLiteral("v20.11.1/bin/gemini"));

    // A Node tool linked into ~/.local/bin: ready only when its interpreter is found, beside
    // the file the link leads to, and a run finds it there too.
    const QString nvmBin = versions + QStringLiteral("v22.1.0/bin");
    const QString script = nvmBin + QStringLiteral("/claude-script");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/usr/bin/env nodelike\necho ran by nodelike\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(home + QStringLiteral("/.local/bin"));
    const QString linked = home + QStringLiteral("/.local/bin/claude");
    ASSERT_TRUE(QFile::link(script, linked));
    EXPECT_EQ(CLIProcessRunner::resolveExecutable(QStringLiteral("claude")), linked);
    EXPECT_FALSE(CLIProcessRunner::canRun(linked));
    QFile interpreter(nvmBin + QStringLiteral("/nodelike"));
    ASSERT_TRUE(interpreter.open(QIODevice::WriteOnly));
    interpreter.write("#!/bin/sh\nexec /bin/sh \"$@\"\n");
    interpreter.close();
    interpreter.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(CLIProcessRunner::canRun(linked));
    const auto ran = CLIProcessRunner::run(linked, {}, 10);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->stdoutBytes, QByteArray("ran by nodelike\n"));

    EXPECT_TRUE(CLIProcessRunner::canRun(tool)); // "#!/bin/sh"
    EXPECT_TRUE(CLIProcessRunner::canRun(QStringLiteral("/bin/sh")));
    EXPECT_FALSE(CLIProcessRunner::canRun(QStringLiteral("claude")));
    // The text a package leaves for its install script to replace with the real program.
    QFile placeholder(home + QStringLiteral("/.local/bin/codex"));
    ASSERT_TRUE(placeholder.open(QIODevice::WriteOnly));
    placeholder.write("This file is replaced by the package's install script.\n");
    placeholder.close();
    placeholder.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(CLIProcessRunner::canRun(placeholder.fileName()));
}

TEST_F(ProcessRunner, RunsInAPrivateFolderWithAFixedEnvironment) {
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", "/usr/local/bin:/usr/bin::/bin");
    const QMap<QString, QString> seen = environmentOfRun();
    qputenv("PATH", savedPath);
    // The tool's own folder first: a script tool finds the interpreter installed beside it.
    EXPECT_EQ(seen.value(QStringLiteral("PATH")),
              QStringLiteral("%2:/usr/local/bin:%1/.codex/bin:%1/.gemini/bin:%1/.local/bin:/usr/"
                             "bin:/bin")
                  .arg(home, tools));
    EXPECT_EQ(seen.value(QStringLiteral("HOME")), home);
    EXPECT_EQ(seen.value(QStringLiteral("STDIN")), QString());
    const QString working = seen.value(QStringLiteral("PWD"));
    // Inside this process's own private working folder, which a later start sweeps.
    const auto parent = CLIProcessRunner::toolFoldersParent();
    ASSERT_TRUE(parent);
    EXPECT_TRUE(working.startsWith(*parent + QStringLiteral("/tool-"))) << working.toStdString();
    EXPECT_FALSE(QDir(working).exists()); // removed after the run

    qunsetenv("PATH");
    EXPECT_EQ(CLIProcessRunner::toolSearchPath(QString()),
              QStringLiteral("/usr/local/bin:%1/.codex/bin:%1/.gemini/bin:%1/.local/bin:/usr/bin:/"
                             "bin:/usr/sbin:/sbin")
                  .arg(home));
    qputenv("PATH", savedPath);
}

TEST_F(ProcessRunner, ExitCodesOutputAndLaunchFailures) {
    const auto three = CLIProcessRunner::run(QStringLiteral("/bin/sh"), {"-c", "exit 3"}, 10);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->exitCode, 3);

    apptest::setFakeToolStdout(folder.path(), QByteArray("\xff\xfe out"));
    apptest::setFakeToolStderr(folder.path(), QByteArray("bad \xc3"));
    qputenv("FAKE_TOOL_BIG_OUTPUT", "1");
    const auto big = CLIProcessRunner::run(tool, {}, 10);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->stdoutBytes.size(), 307200 + 6);
    EXPECT_TRUE(big->stdoutBytes.endsWith("\xff\xfe out"));
    EXPECT_EQ(big->stderrText, QString()); // not UTF-8

    // Arguments arrive as they are, one by one, through no shell.
    const QString argsFile = folder.path() + QStringLiteral("/args");
    qputenv("FAKE_TOOL_ARGS_FILE", argsFile.toUtf8());
    const QStringList args{QStringLiteral("$(touch x)"), QString(), QStringLiteral("a b\nc"),
                           QStringLiteral("*")};
    ASSERT_TRUE(CLIProcessRunner::run(tool, args, 10));
    EXPECT_EQ(apptest::fakeToolArguments(argsFile), args);

    for (const QString& path : {folder.path() + QStringLiteral("/missing"), QStringLiteral("sh")}) {
        const auto failed = CLIProcessRunner::run(path, {}, 10);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().llmError()->kind(), LLMError::Kind::processFailed);
        EXPECT_EQ(failed.error().llmError()->code(), -1);
    }
    const auto tooLong = CLIProcessRunner::run(tool, {QString(200'000, u'p')}, 10);
    ASSERT_FALSE(tooLong);
    EXPECT_TRUE(tooLong.error().description().contains(QStringLiteral("131072")))
        << tooLong.error().description().toStdString();
}

TEST_F(ProcessRunner, StopsAToolAtItsLimit) {
    qputenv("FAKE_TOOL_SLEEP", kSleepsLong);
    const QString sleptFile = folder.path() + QStringLiteral("/slept");
    qputenv("FAKE_TOOL_SLEPT_FILE", sleptFile.toUtf8());
    const auto slept = CLIProcessRunner::run(tool, {}, 0.3);
    EXPECT_FALSE(QFileInfo::exists(sleptFile)) << "the tool ran to its own end";
    ASSERT_FALSE(slept);
    EXPECT_EQ(*slept.error().llmError(), LLMError::timeout());

    // What a stopped tool printed last goes into the error: what it was waiting for.
    const auto waited = CLIProcessRunner::run(
        QStringLiteral("/bin/sh"),
        {"-c", "echo '{\"type\":\"turn.started\"}'; printf 'starting\n\nwaiting for network\n"
               "Reconnecting... 2/5\n' >&2; sleep 300"},
        0.5);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().description(),
              QStringLiteral("LLM request timed out. The tool last printed: starting | waiting for "
                             "network | Reconnecting... 2/5"));

    qunsetenv("FAKE_TOOL_SLEEP");
    qputenv("FAKE_TOOL_CRASH", "1");
    EXPECT_EQ(*CLIProcessRunner::run(tool, {}, 10).error().llmError(), LLMError::timeout());
}

// The grace between SIGTERM and SIGKILL is five seconds in use; a shorter one shows the same.
// A tool that ignores SIGTERM ends only by SIGKILL: it is gone long before its own end, and not
// before its limit and the grace have passed (a loaded machine only lengthens that).
TEST_F(ProcessRunner, KillsAToolThatIgnoresTheStopAfterItsGrace) {
    EXPECT_EQ(CLIProcessRunner::Limits{}.graceMilliseconds, 5000);
    qputenv("FAKE_TOOL_SLEEP", kSleepsLong);
    qputenv("FAKE_TOOL_IGNORE_TERM", "1");
    const QString sleptFile = folder.path() + QStringLiteral("/slept");
    qputenv("FAKE_TOOL_SLEPT_FILE", sleptFile.toUtf8());
    QElapsedTimer clock;
    clock.start();
    const auto outcome = CLIProcessRunner::run(tool, {}, 0.5, {}, nullptr, // time to set its trap
                                               {.graceMilliseconds = 700});
    // Only a lower bound on the clock: a loaded machine can lengthen the wait, never shorten it.
    EXPECT_GE(clock.elapsed(), 500 + 700 - 100); // a little slack for the two clocks' readings
    EXPECT_FALSE(QFileInfo::exists(sleptFile)) << "the tool was not killed";
    ASSERT_FALSE(outcome);
    EXPECT_EQ(*outcome.error().llmError(), LLMError::timeout());
}

// A tool that writes without end is stopped at the cap with a clear error, whichever stream it
// floods; one that leaves a child running after it exits has its whole group ended.
// The cap is 32 MiB in use; a 1 MiB one shows the same stop in a fraction of the time.
TEST_F(ProcessRunner, CapsOutputAndEndsWhatTheToolLeftRunning) {
    EXPECT_EQ(CLIProcessRunner::Limits{}.maxOutputBytes, qsizetype{32} << 20);
    const CLIProcessRunner::Limits limits{.maxOutputBytes = qsizetype{1} << 20};
    for (const char* script : {"head -c 400000000 /dev/zero", "head -c 400000000 /dev/zero >&2"}) {
        SCOPED_TRACE(script);
        // Its own limit is far away: the cap, not the limit, must end it.
        const auto flooded = CLIProcessRunner::run(QStringLiteral("/bin/sh"), {"-c", script},
                                                   kSleepsLongMs / 1000.0, {}, nullptr, limits);
        ASSERT_FALSE(flooded);
        EXPECT_EQ(flooded.error().llmError()->kind(), LLMError::Kind::processFailed);
        EXPECT_TRUE(
            flooded.error().description().contains(QStringLiteral("more than 1 MiB of output")))
            << flooded.error().description().toStdString();
    }

    // A background child in the tool's group, and one that left it for a session of its own.
    for (const char* start : {"sleep 60", "setsid sleep 60"}) {
        SCOPED_TRACE(start);
        const QString pidFile = folder.path() + QStringLiteral("/orphan.pid");
        QFile::remove(pidFile);
        const auto exited = CLIProcessRunner::run(
            QStringLiteral("/bin/sh"),
            {"-c", QStringLiteral("%1 & echo $! > '%2'; echo done").arg(start, pidFile)}, 10);
        ASSERT_TRUE(exited);
        EXPECT_EQ(exited->stdoutBytes, QByteArray("done\n"));
        QFile file(pidFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const pid_t orphan = file.readAll().trimmed().toInt();
        ASSERT_GT(orphan, 0);
        // Gone, or a zombie waiting for its new parent to collect it.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(orphan));
        const bool gone = !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        EXPECT_TRUE(gone) << "the tool's background child outlived its turn";
    }
}
