// A stand-in for the application around the process runner: runs one tool on a worker with a
// long limit and waits in its event loop until it is ended from outside.
//   tool_runner_host [--no-quit-handler] TOOL [ARGUMENT…]
// With the shell's quit-on-signal handling unless --no-quit-handler is given (then SIGTERM ends
// the process by its default action, as it would a program that set no handler).
#include "base/off_thread.h"
#include "llm/cli_process_runner.h"
#include "shell/quit_signals.h"

#include <QCoreApplication>
#include <QStringList>

namespace {
constexpr double kToolLimitSeconds = 600.0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList words = app.arguments().mid(1);
    if (!words.isEmpty() && words.first() == QStringLiteral("--no-quit-handler"))
        words.removeFirst();
    else
        morrowdale::installQuitOnSignals();
    if (words.isEmpty()) return 2;
    const QString tool = words.takeFirst();
    morrowdale::runOffThread([tool, words] {
        return morrowdale::CLIProcessRunner::run(tool, words, kToolLimitSeconds).ok();
    });
    return app.exec();
}
