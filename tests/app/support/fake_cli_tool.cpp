/*
 * Writes a shell script that acts as a command-line tool and steers it through this process's
 * environment, which the tool inherits. A test installs the script, points variables at files,
 * starts the tool and then reads back the arguments it recorded. The variables outlast a test, so
 * resetFakeTool has to run between tests that share a process.
 */
#include "fake_cli_tool.h"

#include <QDir>
#include <QFile>

namespace apptest {

namespace {

// The steps run in this order: recording comes first, so a run that then sleeps or crashes has
// still left its arguments. With FAKE_TOOL_ENV_FILE set, cat blocks until the caller closes
// standard input. The raw literal keeps \000 as text for printf and tr; a real NUL would end this
// C string early.
const char* const kScript = R"SH(#!/bin/sh
[ -n "$FAKE_TOOL_IGNORE_TERM" ] && trap '' TERM
if [ -n "$FAKE_TOOL_ARGS_FILE" ]; then
  : > "$FAKE_TOOL_ARGS_FILE"
  for a in "$@"; do printf '%s\000' "$a" >> "$FAKE_TOOL_ARGS_FILE"; done
fi
if [ -n "$FAKE_TOOL_ENV_FILE" ]; then
  { printf 'PWD=%s\n' "$(pwd)"; printf 'HOME=%s\n' "$HOME"; printf 'PATH=%s\n' "$PATH";
    printf 'STDIN=%s\n' "$(cat)"; } > "$FAKE_TOOL_ENV_FILE"
fi
[ -n "$FAKE_TOOL_BIG_OUTPUT" ] && head -c 307200 /dev/zero | tr '\000' 'x'
[ -n "$FAKE_TOOL_SLEEP" ] && sleep "$FAKE_TOOL_SLEEP"
[ -n "$FAKE_TOOL_SLEPT_FILE" ] && : > "$FAKE_TOOL_SLEPT_FILE"
[ -n "$FAKE_TOOL_STDOUT_FILE" ] && cat "$FAKE_TOOL_STDOUT_FILE"
[ -n "$FAKE_TOOL_STDERR_FILE" ] && cat "$FAKE_TOOL_STDERR_FILE" >&2
[ -n "$FAKE_TOOL_CRASH" ] && kill -SEGV $$
exit "${FAKE_TOOL_EXIT:-0}"
)SH";

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

} // namespace

QString installFakeTool(const QString& folder, const QString& name) {
    QDir().mkpath(folder);
    const QString path = folder + u'/' + name;
    writeFile(path, kScript);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther);
    return path;
}

void resetFakeTool() {
    for (const char* name :
         {"FAKE_TOOL_ARGS_FILE", "FAKE_TOOL_ENV_FILE", "FAKE_TOOL_STDOUT_FILE",
          "FAKE_TOOL_STDERR_FILE", "FAKE_TOOL_BIG_OUTPUT", "FAKE_TOOL_IGNORE_TERM",
          "FAKE_TOOL_SLEEP", "FAKE_TOOL_SLEPT_FILE", "FAKE_TOOL_CRASH", "FAKE_TOOL_EXIT"})
        qunsetenv(name);
}

void setFakeToolStdout(const QString& folder, const QByteArray& bytes) {
    const QString path = folder + QStringLiteral("/fake-stdout");
    writeFile(path, bytes);
    qputenv("FAKE_TOOL_STDOUT_FILE", path.toUtf8());
}

void setFakeToolStderr(const QString& folder, const QByteArray& bytes) {
    const QString path = folder + QStringLiteral("/fake-stderr");
    writeFile(path, bytes);
    qputenv("FAKE_TOOL_STDERR_FILE", path.toUtf8());
}

QStringList fakeToolArguments(const QString& argsFile) {
    QFile file(argsFile);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = file.readAll();
    QStringList args;
    // Every argument ends with a NUL, so the last one is dropped before splitting. One empty
    // argument leaves a lone NUL and yields one empty string, while an empty file yields no
    // arguments.
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    else if (bytes.isEmpty())
        return args;
    for (const QByteArray& piece : bytes.split('\0')) args.append(QString::fromUtf8(piece));
    return args;
}

} // namespace apptest
