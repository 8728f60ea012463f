#include "llm/cli_process_runner.h"

#include "base/private_temp_dir.h"
#include "llm/json_text.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <climits>
#include <csignal>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace morrowdale::CLIProcessRunner {

namespace {

constexpr int kGraceMilliseconds = 5000; // between SIGTERM and SIGKILL
const QString kFallbackSearchPath = QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin");

QString npmGlobalBin() {
    QString prefix = qEnvironmentVariable("NPM_CONFIG_PREFIX");
    if (prefix.isEmpty()) prefix = qEnvironmentVariable("npm_config_prefix");
    if (prefix.isEmpty()) {
        QFile npmrc(homeFolder() + QStringLiteral("/.npmrc"));
        if (npmrc.open(QIODevice::ReadOnly)) {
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

QProcessEnvironment toolEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       toolSearchPath(environment.value(QStringLiteral("PATH"))));
    environment.insert(QStringLiteral("HOME"), homeFolder());
    return environment;
}

LLMError launchFailure(const QString& text) {
    return LLMError::processFailed(-1, text);
}

} // namespace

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
    const QString npm = npmGlobalBin();
    if (!npm.isEmpty() && !folders.contains(npm)) folders.append(npm);
    return folders;
}

QString resolveExecutable(const QString& name, const QStringList& extraFolders) {
    for (const QString& folder : installFolders() + extraFolders) {
        const QString candidate = folder + u'/' + name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return name;
}

QString toolSearchPath(const QString& applicationPath) {
    const QString home = homeFolder();
    QStringList parts;
    if (const QString npm = npmGlobalBin(); !npm.isEmpty()) parts.append(npm);
    parts << QStringLiteral("/usr/local/bin") << home + QStringLiteral("/.codex/bin")
          << home + QStringLiteral("/.gemini/bin") << home + QStringLiteral("/.local/bin");
    const QString base = applicationPath.isEmpty() ? kFallbackSearchPath : applicationPath;
    parts += base.split(u':', Qt::SkipEmptyParts);
    QStringList unique;
    for (const QString& part : parts)
        if (!unique.contains(part)) unique.append(part);
    return unique.join(u':');
}

LLMOutcome<Output> run(const QString& executablePath, const QStringList& args,
                       double timeoutSeconds) {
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

    QString folderError;
    const std::optional<QString> privateFolder = ensurePrivateTempDir(&folderError);
    if (!privateFolder) return launchFailure(folderError);
    QTemporaryDir workingFolder(*privateFolder + QStringLiteral("/tool-XXXXXX")); // 0700
    if (!workingFolder.isValid()) return launchFailure(workingFolder.errorString());

    QProcess process;
    process.setProgram(executablePath);
    process.setArguments(args);
    process.setWorkingDirectory(workingFolder.path());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessEnvironment(toolEnvironment());
    // Its own process group, so that a stop reaches whatever the tool started.
    process.setChildProcessModifier([] { ::setsid(); });
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) return launchFailure(process.errorString());
    const pid_t group = static_cast<pid_t>(process.processId());

    const auto finishedWithin = [&process](qint64 milliseconds) {
        if (process.state() == QProcess::NotRunning) return true;
        const int wait = static_cast<int>(std::clamp<qint64>(milliseconds, 0, INT_MAX));
        process.waitForFinished(wait);
        return process.state() == QProcess::NotRunning;
    };
    const double limitMs = timeoutSeconds > 0.0 ? timeoutSeconds * 1000.0 : 0.0; // NaN stops too
    QDeadlineTimer deadline(static_cast<qint64>(std::min(limitMs, double(INT64_MAX / 2))));
    bool stopped = false;
    while (!finishedWithin(deadline.remainingTime()) && !deadline.hasExpired()) {
    }
    if (process.state() != QProcess::NotRunning) {
        stopped = true;
        ::kill(-group, SIGTERM);
        if (!finishedWithin(kGraceMilliseconds)) {
            ::kill(-group, SIGKILL);
            process.waitForFinished(-1);
        }
    }

    Output output;
    output.stdoutBytes = process.readAllStandardOutput();
    output.stderrText = jsontext::decodeUTF8(process.readAllStandardError()).value_or(QString());
    output.exitCode = process.exitCode();
    if (stopped || process.exitStatus() == QProcess::CrashExit) return LLMError::timeout();
    return output;
}

} // namespace morrowdale::CLIProcessRunner
