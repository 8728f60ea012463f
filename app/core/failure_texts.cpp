/*
 * Turns an engine error message into a short reason for the user. Both public functions strip
 * library wording through `withoutLibraryDetail` and fall back to a fixed phrase when nothing is
 * left. The export path looks at the folder and the target file first, so the engine's text is
 * used when those checks find nothing.
 */
#include "core/failure_texts.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace morrowdale {

namespace {

// Drops the leading "<what> failed: " parts the layers below add, and a closing parenthesis
// that names a library call ("(avformat_open_input: Invalid argument)").
QString withoutLibraryDetail(QString text) {
    // The group repeats, so stacked prefixes go in one pass: "exportMP3 failed: open failed for
    // /tmp/a.mp3: Permission denied" becomes "Permission denied".
    static const QRegularExpression leading(
        u"^(?:(?:failed to decode audio|export(?:WAV|MP3) failed|[A-Za-z_]+ failed for [^:]*)"
        u": )+"_qs);
    static const QRegularExpression trailing(u"\\s*\\([A-Za-z_][A-Za-z0-9_]*\\b[^()]*\\)\\s*$"_qs);
    text.remove(leading);
    text.remove(trailing);
    return text.trimmed();
}

} // namespace

QString openFailureReason(const std::string& engineMessage) {
    const QString reason = withoutLibraryDetail(QString::fromStdString(engineMessage));
    return reason.isEmpty()
               ? u"the file is damaged or is not audio in a format that can be opened"_qs
               : reason;
}

QString exportFailureReason(const QString& destination, const std::string& engineMessage) {
    const QFileInfo file(destination);
    const QString folder = QDir::toNativeSeparators(file.absolutePath());
    const QFileInfo folderInfo(file.absolutePath());
    // Must come before the `isDir` test, which is also false for a missing path.
    if (!folderInfo.exists()) return u"the folder “%1” does not exist"_qs.arg(folder);
    if (!folderInfo.isDir()) return u"“%1” is not a folder"_qs.arg(folder);
    if (!folderInfo.isWritable()) return u"the folder “%1” cannot be written to"_qs.arg(folder);
    const QString message = QString::fromStdString(engineMessage);
    // Searches the unstripped message, since the phrase may sit inside the parenthesis that
    // stripping removes.
    if (message.contains(u"No space left"_qs))
        return u"the disk that holds “%1” is full"_qs.arg(folder);
    // `isWritable` is false for a file that does not exist yet, so existence is tested first.
    if (file.exists() && !file.isWritable())
        return u"“%1” cannot be replaced: it is write-protected"_qs.arg(file.fileName());
    const QString reason = withoutLibraryDetail(message);
    return reason.isEmpty() ? u"“%1” could not be written"_qs.arg(file.fileName()) : reason;
}

} // namespace morrowdale
