#include "llm/cli_process_runner.h"

#include "base/private_temp_dir.h"
#include "base/regular_file_open.h"
#include "base/working_copies.h"
#include "llm/cli_failure_cause.h"
#include "llm/json_text.h"
#include "llm/tool_lifeline.h"
#include "llm/tool_run_mark.h"

#include <QCoreApplication>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QVersionNumber>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace morrowdale::CLIProcessRunner {

namespace {

constexpr int kMaxLinkHops = 8; // links followed from a tool to its file
constexpr int kLastLines = 3;   // lines of a stopped tool's output kept in its timeout
constexpr int kLastLineCharacters = 200;
// Output is taken from the pipes at least this often, so a tool writing as fast as it can passes
// the cap by a bounded amount before it is stopped.
constexpr int kDrainMilliseconds = 20;
// What is left of a finished tool's group gets this long after SIGTERM before SIGKILL.
constexpr int kGroupGraceMilliseconds = 1000;
// What a tool's group gets after SIGTERM once the application has died, before SIGKILL.
constexpr int kOrphanGraceMilliseconds = 2000;
const QString kFallbackSearchPath = QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin");

// The process groups of the tools running now, for ending them when the application goes
// (lock-free slots, 0: free).
constexpr int kRunningSlots = 64;
std::array<std::atomic<pid_t>, kRunningSlots> runningGroups{};

// Bumped by every endAllRunning: a run started before it stops at its next look even when its
// group was not yet registered when the others were ended.
std::atomic<uint64_t> endings{0};

void registerGroup(pid_t group) {
    for (auto& slot : runningGroups) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, group)) return;
    }
}

void unregisterGroup(pid_t group) {
    for (auto& slot : runningGroups) {
        pid_t mine = group;
        if (slot.compare_exchange_strong(mine, 0)) return;
    }
}

void installEndOnQuit() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // However the event loop ends (the last window closed, a signal the shell turned into a
        // quit), the tools go before the application's objects are torn down: a turn still
        // running would otherwise hold the quit up to its time limit.
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, endAllRunning);
        // And as the application object goes, for a process that never ran its loop.
        qAddPostRoutine(endAllRunning);
    });
}
Q_COREAPP_STARTUP_FUNCTION(installEndOnQuit)

QString npmGlobalBin() {
    QString prefix = qEnvironmentVariable("NPM_CONFIG_PREFIX");
    if (prefix.isEmpty()) prefix = qEnvironmentVariable("npm_config_prefix");
    if (prefix.isEmpty()) {
        QFile npmrc;
        if (openRegularFile(npmrc, homeFolder() + QStringLiteral("/.npmrc"))) {
            for (const QByteArray& raw : npmrc.readAll().split('\n')) {
                const QString line = QString::fromUtf8(raw).trimmed();
                if (!line.startsWith(QStringLiteral("prefix"))) continue;
                const qsizetype equals = line.indexOf(u'=');
                if (equals < 0 || line.left(equals).trimmed() != QStringLiteral("prefix")) continue;
                prefix = line.mid(equals + 1).trimmed();
            }
        }
    }
    if (prefix.startsWith(QStringLiteral("~/"))) prefix = homeFolder() + prefix.mid(1);
    prefix.replace(QStringLiteral("${HOME}"), homeFolder());
    if (!prefix.startsWith(u'/')) return QString();
    return QDir::cleanPath(prefix) + QStringLiteral("/bin");
}

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// What an nvm alias names in the end: aliases are files under alias/ ("default" → "lts/iron",
// "lts/*" → "lts/iron", "lts/iron" → "v20.11.1"), followed a few hops; "node" and "stable" stay.
QString resolveNvmAlias(const QString& nvm, QString alias) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        if (alias.isEmpty() || alias.contains(QStringLiteral("..")) ||
            alias == QStringLiteral("node") || alias == QStringLiteral("stable"))
            break;
        QFile file;
        if (!openRegularFile(file, nvm + QStringLiteral("/alias/") + alias)) break;
        const QString next = QString::fromUtf8(file.read(256)).trimmed();
        if (next.isEmpty() || next == alias) break;
        alias = next;
    }
    return alias;
}

// The bin folder of the Node version nvm starts new shells with: the version its "default" alias
// names ("20", "v20.11.1", "lts/iron", "lts/*", or one of the user's own aliases, followed to a
// version), the newest installed one that matches; the newest installed for "node", "stable", no
// alias, or an alias naming no installed version.
QString nvmDefaultBin() {
    const QString nvm = qEnvironmentVariable("NVM_DIR", homeFolder() + QStringLiteral("/.nvm"));
    const QDir versions(nvm + QStringLiteral("/versions/node"));
    QStringList installed = versions.entryList({QStringLiteral("v*")}, QDir::Dirs, QDir::Name);
    if (installed.isEmpty()) return QString();
    std::sort(installed.begin(), installed.end(), [](const QString& a, const QString& b) {
        return QVersionNumber::fromString(a.mid(1)) < QVersionNumber::fromString(b.mid(1));
    });
    QString alias = resolveNvmAlias(nvm, QStringLiteral("default"));
    if (alias.startsWith(u'v')) alias.remove(0, 1);
    QString chosen;
    if (!alias.isEmpty() && alias.front().isDigit()) {
        for (const QString& version : installed) {
            const QString number = version.mid(1);
            if (number == alias || number.startsWith(alias + u'.')) chosen = version;
        }
    }
    if (chosen.isEmpty()) chosen = installed.last();
    return versions.filePath(chosen) + QStringLiteral("/bin");
}

QString npmGlobalDefaultBin() {
    return homeFolder() + QStringLiteral("/.npm-global/bin");
}

// npm's and nvm's bin folders that exist (or are configured, for npm's prefix).
QStringList nodeToolFolders() {
    QStringList folders;
    if (const QString npm = npmGlobalBin(); !npm.isEmpty()) folders.append(npm);
    for (const QString& folder : {npmGlobalDefaultBin(), nvmDefaultBin()})
        if (!folder.isEmpty() && QFileInfo(folder).isDir() && !folders.contains(folder))
            folders.append(folder);
    return folders;
}

// The folders of `executablePath` and of each link on the way to its file.
QStringList linkFolders(const QString& executablePath) {
    QStringList folders;
    QString path = executablePath;
    for (int hop = 0; hop <= kMaxLinkHops && !path.isEmpty(); ++hop) {
        const QFileInfo info(path);
        folders.append(info.absolutePath());
        if (!info.isSymLink()) break;
        path = info.symLinkTarget();
    }
    return folders;
}

QProcessEnvironment toolEnvironment(const QString& executablePath) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       toolSearchPath(environment.value(QStringLiteral("PATH")), executablePath));
    environment.insert(QStringLiteral("HOME"), homeFolder());
    // Claude Code retries a failing service ten times with growing waits (three minutes and
    // more) and prints nothing meanwhile; two retries ride out a passing hiccup, and a lasting
    // failure reaches the user in seconds. A setting of the user's own stands.
    if (!environment.contains(QStringLiteral("CLAUDE_CODE_MAX_RETRIES")))
        environment.insert(QStringLiteral("CLAUDE_CODE_MAX_RETRIES"), QStringLiteral("2"));
    return environment;
}

// The last few non-blank lines a stopped tool printed: its standard error, or its standard
// output when the error stream is empty; each line cut short, joined with " | ".
QString lastLines(const QByteArray& stdoutBytes, const QByteArray& stderrBytes) {
    const QByteArray& bytes = stderrBytes.trimmed().isEmpty() ? stdoutBytes : stderrBytes;
    QStringList lines;
    // Stack frames, log timestamps, the tool's warnings about the terminal and its advice to its
    // own user mean nothing to ours; the log keeps them.
    const QString said =
        clicause::withoutAdvice(clicause::withoutInternals(QString::fromUtf8(bytes)));
    for (const QString& line : said.split(u'\n', Qt::SkipEmptyParts))
        lines.append(jsontext::firstCharacters(line, kLastLineCharacters));
    return lines.mid(std::max<qsizetype>(0, lines.size() - kLastLines)).join(QStringLiteral(" | "));
}

LLMError launchFailure(const QString& text) {
    return LLMError::processFailed(-1, text);
}

bool groupHasMembers(pid_t group) {
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

// Ends whatever the tool left running in its process group (a background child that outlived
// it): SIGTERM, then SIGKILL to what is still there after a short grace.
void endGroup(pid_t group) {
    if (group <= 0 || !groupHasMembers(group)) return;
    ::kill(-group, SIGTERM);
    QDeadlineTimer grace(kGroupGraceMilliseconds);
    while (groupHasMembers(group) && !grace.hasExpired()) ::usleep(10'000);
    if (groupHasMembers(group)) ::kill(-group, SIGKILL);
}

} // namespace

void endAllRunning() {
    endings.fetch_add(1);
    for (auto& slot : runningGroups)
        if (const pid_t group = slot.load(); group > 0) endGroup(group);
    // What left its tool's group on purpose goes with the application too.
    ToolRunMark::endAllMarked(kGroupGraceMilliseconds);
}

Result<QString, Failure> toolFoldersParent() {
    return ensureProcessWorkingDir();
}

QString homeFolder() {
    const QString fromEnvironment = qEnvironmentVariable("HOME");
    if (fromEnvironment.startsWith(u'/')) return fromEnvironment;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return QFile::decodeName(entry->pw_dir);
    return QDir::homePath();
}

QStringList installFolders() {
    QStringList folders{homeFolder() + QStringLiteral("/.local/bin"),
                        QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin")};
    for (const QString& folder : nodeToolFolders())
        if (!folders.contains(folder)) folders.append(folder);
    return folders;
}

QString resolveExecutable(const QString& name, const QStringList& extraFolders) {
    // The application's own PATH first, as a shell would find the tool.
    QStringList folders;
    for (const QString& folder : qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts))
        if (folder.startsWith(u'/')) folders.append(folder);
    for (const QString& folder : installFolders() + extraFolders) {
        if (folders.contains(folder)) continue;
        folders.append(folder);
    }
    for (const QString& folder : folders) {
        const QString candidate = folder + u'/' + name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return name;
}

QString toolSearchPath(const QString& applicationPath, const QString& executablePath) {
    const QString home = homeFolder();
    QStringList parts;
    if (executablePath.startsWith(u'/')) parts += linkFolders(executablePath);
    parts += nodeToolFolders();
    parts << QStringLiteral("/usr/local/bin") << home + QStringLiteral("/.codex/bin")
          << home + QStringLiteral("/.gemini/bin") << home + QStringLiteral("/.local/bin");
    const QString base = applicationPath.isEmpty() ? kFallbackSearchPath : applicationPath;
    parts += base.split(u':', Qt::SkipEmptyParts);
    QStringList unique;
    for (const QString& part : parts)
        if (!unique.contains(part)) unique.append(part);
    return unique.join(u':');
}

bool canRun(const QString& executablePath) {
    if (!executablePath.startsWith(u'/') || !isExecutableFile(executablePath)) return false;
    QFile file;
    if (!openRegularFile(file, executablePath)) return false;
    const QByteArray first = file.readLine(1024);
    if (first.startsWith("\x7f"
                         "ELF"))
        return true;                           // a program of its own
    if (!first.startsWith("#!")) return false; // nothing the system can start
    QStringList words = QString::fromUtf8(first.mid(2)).simplified().split(u' ');
    if (words.isEmpty() || words.first().isEmpty()) return false;
    const QString interpreter = words.takeFirst();
    if (QFileInfo(interpreter).fileName() != QStringLiteral("env"))
        return isExecutableFile(interpreter);
    while (!words.isEmpty() && words.first().startsWith(u'-')) words.removeFirst(); // "-S"
    if (words.isEmpty()) return false;
    const QString name = words.first();
    if (name.startsWith(u'/')) return isExecutableFile(name);
    const QString path = toolSearchPath(qEnvironmentVariable("PATH"), executablePath);
    for (const QString& folder : path.split(u':', Qt::SkipEmptyParts))
        if (isExecutableFile(folder + u'/' + name)) return true;
    return false;
}

LLMOutcome<Output> run(const QString& executablePath, const QStringList& args,
                       double timeoutSeconds, const QString& workingFolder, Watch* watch,
                       const Limits& limits) {
    const uint64_t endingsBefore = endings.load();
    if (!executablePath.startsWith(u'/'))
        return launchFailure(QStringLiteral("%1: No such file or directory").arg(executablePath));
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i].contains(QChar(0)))
            return launchFailure(QStringLiteral("Argument %1 holds a NUL character.").arg(i + 1));
        const qsizetype bytes = args[i].toUtf8().size() + 1;
        if (bytes > kMaxArgumentBytes)
            return launchFailure(
                QStringLiteral("Argument list too long: argument %1 is %2 bytes, the system "
                               "passes at most %3 bytes in one argument.")
                    .arg(i + 1)
                    .arg(bytes)
                    .arg(kMaxArgumentBytes));
    }

    std::optional<QTemporaryDir> freshFolder;
    QString folder = workingFolder;
    if (folder.isEmpty()) {
        const Result<QString, Failure> privateFolder = toolFoldersParent();
        if (!privateFolder) return launchFailure(privateFolder.error().text);
        freshFolder.emplace(*privateFolder + QStringLiteral("/tool-XXXXXX")); // 0700
        if (!freshFolder->isValid()) return launchFailure(freshFolder->errorString());
        folder = freshFolder->path();
    } else if (!QFileInfo(folder).isDir()) {
        return launchFailure(QStringLiteral("%1: No such directory").arg(folder));
    }

    QProcess process;
    process.setProgram(executablePath);
    process.setArguments(args);
    process.setWorkingDirectory(folder);
    process.setStandardInputFile(QProcess::nullDevice());
    // Its own process group, so that a stop reaches whatever the tool started, and a watchdog
    // that ends the group if the application dies first (a parent gone before the request took
    // is gone: the tool does not start); the run's mark finds what leaves the group.
    installEndOnQuit();
    ToolLifeline lifeline;
    if (!lifeline.valid()) return launchFailure(QString::fromLocal8Bit(std::strerror(errno)));
    QProcessEnvironment environment = toolEnvironment(executablePath);
    environment.insert(QString::fromLatin1(ToolRunMark::kName),
                       QString::fromLatin1(lifeline.mark().value()));
    process.setProcessEnvironment(environment);
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent, &lifeline] {
        ::setsid();
        if (!lifeline.startWatchdog(kOrphanGraceMilliseconds)) ::_exit(127);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
    });
    process.start(QIODevice::ReadOnly);
    lifeline.closeReadEnd();
    if (!process.waitForStarted(-1)) return launchFailure(process.errorString());
    const pid_t group = static_cast<pid_t>(process.processId());
    registerGroup(group);

    const auto finishedWithin = [&process](qint64 milliseconds) {
        if (process.state() == QProcess::NotRunning) return true;
        const int wait = static_cast<int>(std::clamp<qint64>(milliseconds, 0, INT_MAX));
        process.waitForFinished(wait);
        return process.state() == QProcess::NotRunning;
    };
    // Both streams are taken as they come (QProcess would otherwise keep all of them) and the
    // tool is stopped once either passes the cap.
    QByteArray stdoutBytes;
    QByteArray stderrBytes;
    std::optional<QDeadlineTimer> giveUp; // set when the watch first sees the service failing
    const auto drainPassesCap = [&] {
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        stdoutBytes += out;
        stderrBytes += err;
        if (watch && watch->failing && !giveUp &&
            ((!out.isEmpty() && watch->failing(out)) || (!err.isEmpty() && watch->failing(err)))) {
            const double graceMs = std::max(0.0, watch->graceSeconds * 1000.0);
            giveUp.emplace(static_cast<qint64>(std::min(graceMs, double(INT64_MAX / 2))));
        }
        return stdoutBytes.size() > limits.maxOutputBytes ||
               stderrBytes.size() > limits.maxOutputBytes;
    };
    const double limitMs = timeoutSeconds > 0.0 ? timeoutSeconds * 1000.0 : 0.0; // NaN stops too
    QDeadlineTimer deadline(static_cast<qint64>(std::min(limitMs, double(INT64_MAX / 2))));
    bool tooMuch = false;
    for (;;) {
        const bool finished =
            finishedWithin(std::min<qint64>(deadline.remainingTime(), kDrainMilliseconds));
        if (drainPassesCap()) {
            tooMuch = true;
            break;
        }
        if (finished || deadline.hasExpired() || endings.load() != endingsBefore) break;
        if (giveUp && giveUp->hasExpired()) {
            watch->gaveUp = true;
            break;
        }
    }
    const bool stopped = process.state() != QProcess::NotRunning;
    if (stopped) {
        ::kill(-group, SIGTERM);
        if (!finishedWithin(limits.graceMilliseconds)) {
            ::kill(-group, SIGKILL);
            process.waitForFinished(-1);
        }
    }
    // The turn is over: nothing the tool started may go on running (or writing) after it.
    endGroup(group);
    lifeline.mark().endMarked(kGroupGraceMilliseconds);
    unregisterGroup(group);
    lifeline.release();
    if (tooMuch)
        return LLMError::processFailed(
            -1, QStringLiteral("The tool wrote more than %1 MiB of output and was stopped.")
                    .arg(limits.maxOutputBytes >> 20));
    drainPassesCap();

    Output output;
    output.stdoutBytes = std::move(stdoutBytes);
    if (stopped || process.exitStatus() == QProcess::CrashExit) {
        if (watch) watch->printed = stderrBytes + '\n' + output.stdoutBytes;
        return LLMError::timeout(lastLines(output.stdoutBytes, stderrBytes));
    }
    output.stderrText = jsontext::decodeUTF8(stderrBytes).value_or(QString());
    output.exitCode = process.exitCode();
    return output;
}

} // namespace morrowdale::CLIProcessRunner
