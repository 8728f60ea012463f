/*
 * Turns a logged message into one printable line and sends it to two places. Category::log builds
 * the line through formatLine, which escapes the message, then hands the same text to the file
 * writer by way of appendExact and to syslog. Neither step reports a result, so a line refused by
 * the first still reaches the second. The version helpers at the end do not touch the log.
 */
#include "base/app_logger.h"

#include "base/bidi_controls.h"

#include "base/log_file_writer.h"
#include "base/number_format.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringEncoder>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <syslog.h>

#ifndef MORROWDALE_VERSION
#define MORROWDALE_VERSION "0.0"
#endif
#ifndef MORROWDALE_BUILD
#define MORROWDALE_BUILD "0"
#endif

namespace morrowdale::AppLogger {

namespace {

int syslogPriority(Level level) {
    switch (level) {
    case Level::debug:
        return LOG_DEBUG;
    case Level::info:
        return LOG_INFO;
    case Level::warn:
        return LOG_WARNING;
    case Level::error:
        return LOG_ERR;
    }
    return LOG_INFO;
}

void toSystemLog(Level level, const QString& line) {
    static std::once_flag opened;
    // Threads may race to log their first line: call_once makes the others wait until openlog has
    // returned. openlog keeps the pointer it is given, so the name has to be a literal or
    // otherwise outlive all logging.
    std::call_once(opened, [] { openlog("morrowdale", LOG_PID, LOG_USER); });
    // The line goes in as an argument, not as the format, so a percent sign in a message is
    // printed and not interpreted.
    syslog(syslogPriority(level), "%s", line.toUtf8().constData());
}

} // namespace

// The file gets exactly the text the caller logged, or nothing: text with broken UTF-16 (a lone
// surrogate) is not written with a replacement character.
void appendExact(LogFileWriter::File file, const QString& text, bool withTimestamp) {
    QStringEncoder encoder(QStringEncoder::Utf8);
    // The encoder converts while the QByteArray is being filled, so hasError means something only
    // after this line.
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) return;
    LogFileWriter::append(file, std::move(bytes), withTimestamp);
}

const char* tag(Level level) {
    switch (level) {
    case Level::debug:
        return "DBG";
    case Level::info:
        return "INF";
    case Level::warn:
        return "WRN";
    case Level::error:
        return "ERR";
    }
    return "INF";
}

std::optional<Level> levelFromTag(const QString& text) {
    // Comparing against tag() keeps the two directions in step, but a new Level must also be added
    // to this list to be found.
    for (Level level : {Level::debug, Level::info, Level::warn, Level::error})
        if (text == QLatin1String(tag(level))) return level;
    return std::nullopt;
}

namespace {

bool needsEscape(QChar c) {
    return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator || isBidiControl(c);
}

} // namespace

QString escapeControls(const QString& text) {
    if (std::none_of(text.begin(), text.end(), needsEscape)) return text;
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (!needsEscape(c)) {
            escaped.append(c);
            continue;
        }
        switch (c.unicode()) {
        case u'\n':
            escaped.append(u"\\n");
            break;
        case u'\r':
            escaped.append(u"\\r");
            break;
        case u'\t':
            escaped.append(u"\\t");
            break;
        default:
            escaped.append(c.unicode() < 0x100
                               ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                               : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
        }
    }
    return escaped;
}

QString formatLine(const Category& category, Level level, const QString& message) {
    return QLatin1Char('[') + QString::fromUtf8(category.name) + QLatin1String("] [") +
           QLatin1String(tag(level)) + QLatin1String("] ") + escapeControls(message);
}

void Category::log(Level level, const QString& message) const {
    const QString line = formatLine(*this, level, message);
    appendExact(LogFileWriter::File::app, line, true);
    toSystemLog(level, line);
}

QString logFilePath() {
    return LogFileWriter::path(LogFileWriter::File::app);
}

void flush() {
    LogFileWriter::flush();
}

QString buildVersion() {
    return QStringLiteral(MORROWDALE_VERSION "." MORROWDALE_BUILD);
}

QString appVersionString() {
    const QString full = QCoreApplication::applicationVersion();
    // The split is at the last point because the version may hold points itself: "2.1.57" has it
    // at index 4, giving "2.1" and "57". With no point, the whole text is the version and the
    // build stays empty.
    const qsizetype point = full.lastIndexOf(QLatin1Char('.'));
    const QString version = point < 0 ? full : full.left(point);
    const QString build = point < 0 ? QString() : full.mid(point + 1);
    auto orUnknown = [](const QString& part) {
        return part.isEmpty() ? QStringLiteral("?") : part;
    };
    return QLatin1Char('v') + orUnknown(version) + QLatin1Char('.') + orUnknown(build);
}

} // namespace morrowdale::AppLogger
