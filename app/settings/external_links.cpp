#include "settings/external_links.h"

#include <QFile>

namespace morrowdale {

bool captureInsteadOfOpening(const QString& line) {
    if (!qEnvironmentVariableIsSet("QUILLBARROW_CAPTURE_OPEN_URL")) return false;
    QFile file(qEnvironmentVariable("QUILLBARROW_CAPTURE_OPEN_URL"));
    const QByteArray bytes = line.toUtf8() + '\n';
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(bytes);
    } else {
        QFile fresh(file.fileName());
        if (fresh.open(QIODevice::WriteOnly | QIODevice::Truncate)) fresh.write(bytes);
    }
    return true;
}

QString terminalProgram() {
    const QString chosen = qEnvironmentVariable("TERMINAL").trimmed();
    return chosen.isEmpty() ? u"x-terminal-emulator"_qs : chosen;
}

} // namespace morrowdale
