#pragma once
// A stand-in for the command-line model tools: one /bin/sh script, installed under any name in a
// folder of the test's, driven by environment variables that the run inherits:
//   FAKE_TOOL_ARGS_FILE    write every argument there, each followed by a NUL byte
//   FAKE_TOOL_ENV_FILE     write "PWD=", "HOME=", "PATH=" lines and "STDIN=" with what stdin held
//   FAKE_TOOL_STDOUT_FILE  copy this file to standard output (any bytes)
//   FAKE_TOOL_STDERR_FILE  copy this file to standard error
//   FAKE_TOOL_BIG_OUTPUT   write 300 KB of "x" to standard output before anything else
//   FAKE_TOOL_IGNORE_TERM  ignore SIGTERM (it and what it starts)
//   FAKE_TOOL_SLEEP        sleep this many seconds before answering
//   FAKE_TOOL_SLEPT_FILE   create this file once the sleep is over (a stopped tool never does)
//   FAKE_TOOL_CRASH        end by SIGSEGV
//   FAKE_TOOL_EXIT         exit status (default 0)
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace apptest {

// Writes the script as `folder`/`name` (made if missing) with mode 0755; returns its path.
QString installFakeTool(const QString& folder, const QString& name);

// Clears every FAKE_TOOL_* variable of this process.
void resetFakeTool();

// Points FAKE_TOOL_STDOUT_FILE (or the stderr one) at a file in `folder` holding `bytes`.
void setFakeToolStdout(const QString& folder, const QByteArray& bytes);
void setFakeToolStderr(const QString& folder, const QByteArray& bytes);

// The arguments the last run recorded in FAKE_TOOL_ARGS_FILE.
QStringList fakeToolArguments(const QString& argsFile);

} // namespace apptest
