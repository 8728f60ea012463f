#pragma once

#include "llm/llm_error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace morrowdale {

// Finds the user's command-line model tools and runs one of them with a time limit. A tool is
// looked up only in fixed install folders (never on PATH, which an application started from the
// desktop may not have, and which another program could have put anything on). A run starts the
// executable directly (no shell) in a private working folder: the caller's (one that lasts for a
// conversation) or a fresh one removed afterwards (the tools read project files from their working
// folder and run with their permission prompts off), with standard input from the null device,
// PATH and HOME set as below, and its own process group: at the time limit the whole group gets
// SIGTERM, and SIGKILL five seconds later; after the tool ends in any way, what it left running
// in its group is ended too (SIGTERM, SIGKILL a second later); and when the application dies
// first, however it dies, a watchdog ends the group (SIGTERM, SIGKILL two seconds later; see
// ToolLifeline). Output is collected while the tool
// runs, so a chatty tool never stalls on a full pipe, and a stopped tool's last lines go into the
// timeout. Claude Code's own retries of a failing service are held to two
// (CLAUDE_CODE_MAX_RETRIES, unless the user set it).
namespace CLIProcessRunner {

struct Output {
    QByteArray stdoutBytes;
    QString stderrText; // empty when the bytes are not valid UTF-8
    int32_t exitCode = 0;
};

// The user's home: $HOME when it is an absolute path, else the user database's entry.
QString homeFolder();

// The install folders searched for every tool, in order: ~/.local/bin, /usr/local/bin, /usr/bin,
// the bin folder of npm's global prefix (from NPM_CONFIG_PREFIX or ~/.npmrc) when one is set,
// ~/.npm-global/bin and the bin folder of nvm's default Node version, when they exist.
QStringList installFolders();

// The full path of the first executable file named `name` in the install folders, then in
// `extraFolders`; `name` unchanged when there is none (callers take a result that begins with "/"
// as an installed tool).
QString resolveExecutable(const QString& name, const QStringList& extraFolders = {});

// The PATH a tool runs with: npm's and nvm's bin folders (when there are any), /usr/local/bin,
// ~/.codex/bin, ~/.gemini/bin, ~/.local/bin, then the parts of `applicationPath` (or of
// "/usr/bin:/bin:/usr/sbin:/sbin" when it is empty), empty parts and repeats dropped. A run puts
// the folders of `executablePath` and of every link it goes through in front, so that a script
// tool finds the interpreter installed next to it (a Node tool of nvm finds nvm's node).
QString toolSearchPath(const QString& applicationPath, const QString& executablePath = {});

// Whether `executablePath` can start: an executable program (ELF), or an executable script whose
// interpreter ("#!/usr/bin/env node", "#!/bin/sh") is an executable file too, looked up for "env"
// in the PATH that a run of it gets. A placeholder that a package left for its install script
// to replace (text without "#!") cannot start.
bool canRun(const QString& executablePath);

// The most a tool may write to either of its output streams in one run; a tool writing more is
// stopped (its whole group) and the run fails.
inline constexpr qsizetype kMaxOutputBytes = qsizetype{32} << 20;

// The longest single argument the kernel passes to a program, in bytes with its terminator.
inline constexpr qsizetype kMaxArgumentBytes = 32 * 4096;

// How much a run may write and how long a stopped tool has to end before it is killed. Callers
// keep the defaults; the tests shrink them to show the same stops without waiting.
struct Limits {
    qsizetype maxOutputBytes = kMaxOutputBytes;
    int graceMilliseconds = 5000; // between SIGTERM and SIGKILL
};

// What a run watches for while the tool works. `failing` is handed each new piece of the tool's
// output (either stream) and says whether it shows the model service failing (a rate limit, a
// bad key, no connection). The tools retry such failures on their own for minutes; from the first
// piece that shows one the tool has `graceSeconds` more to finish (a retry may still succeed),
// then it is stopped (its whole group) and the run fails as timed out, with `gaveUp` set and all
// it printed (error stream, then output) in `printed`.
struct Watch {
    std::function<bool(const QByteArray& piece)> failing;
    double graceSeconds = 12.0;
    bool gaveUp = false;
    QByteArray printed;
};

// Ends the process groups of every tool running now (SIGTERM, then SIGKILL after a short grace),
// and every run under way then stops even if its tool had only just started: the application is
// quitting and no tool may outlive it, or the user stopped waiting for a turn. Runs by itself as
// the event loop ends (aboutToQuit) and as the application object is destroyed; the shell turns
// SIGTERM, SIGINT and SIGHUP into such a quit.
void endAllRunning();

// The folder of the application's working files that the runner's fresh folders go into: this
// process's own working folder, whose remains a later start removes when the process was killed.
Result<QString, Failure> toolFoldersParent();

// Runs `executablePath` (an absolute path; a bare name is not looked up) with `args` and waits,
// up to `timeoutSeconds` (0 or less stops it at once), on the calling thread: call it from a
// worker. It runs in `workingFolder` when one is given (an existing private folder of the
// caller's), else in a fresh one. Fails with processFailed (code −1) when it cannot start or an
// argument is longer than the kernel allows or it wrote more than `limits.maxOutputBytes` to a
// stream, and with timeout (carrying the last lines the tool printed, stack frames and timestamps
// left out) when the tool had to be stopped or died by a signal; any other ending, a non-zero exit
// status included, is an Output. `watch`, when given, may stop the tool early (see Watch).
LLMOutcome<Output> run(const QString& executablePath, const QStringList& args,
                       double timeoutSeconds, const QString& workingFolder = {},
                       Watch* watch = nullptr, const Limits& limits = {});

} // namespace CLIProcessRunner

} // namespace morrowdale
