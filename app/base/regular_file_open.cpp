/*
 * Lets QBRegularFile open the path and judge its kind, then hands `file` a duplicate of that same
 * descriptor, so the path is not looked up again.
 */
#include "base/regular_file_open.h"

#include "bridge/qb_files.h"

#include <QFileInfo>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace morrowdale {

Result<void, Failure> openRegularFile(QFile& file, const QString& path) {
    const QBRegularFile opened(QFile::encodeName(path).toStdString());
    const QString name = QFileInfo(path).fileName();
    switch (opened.state()) {
    case QBRegularFile::State::unopened:
        return Failure{QString::fromLocal8Bit(std::strerror(opened.openError()))};
    case QBRegularFile::State::notRegular:
        return Failure{
            u"\u201C%1\u201D is %2."_qs.arg(name, QString::fromLatin1(kQBNotARegularFile))};
    case QBRegularFile::State::regular:
        break;
    }
    // `file` gets a descriptor of its own to close, apart from the one `opened` holds.
    const int fd = ::fcntl(opened.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // A failed open leaves the duplicate with this function.
        if (fd >= 0) ::close(fd);
        return Failure{file.errorString()};
    }
    return {};
}

} // namespace morrowdale
