#include "llm/llm_turn_log.h"

#include "base/app_logger.h"
#include "base/log_file_writer.h"
#include "base/number_format.h"
#include "llm/llm_interaction_store.h"

#include <QDateTime>

#include <atomic>

namespace morrowdale {

namespace AppLogger {

namespace {

constexpr Category kLLM{"llm"};

// Turn ids are handed out without waiting for the writer: an atomic counter gives the same
// distinct, consecutive ids.
std::atomic<int64_t> turnCounter{0};

// A request or response as its block holds it: line by line, with each line's control
// characters written out as escapes, and a line that would read as a block's header or section
// mark ("=====", "--- ") or that starts with a backslash marked by a leading backslash. A reply
// cannot forge another exchange or hide text from the reader.
QString blockText(const QString& text) {
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        line = escapeControls(line);
        if (line.startsWith(u"====="_qs) || line.startsWith(u"--- "_qs) || line.startsWith(u'\\'))
            line.prepend(u'\\');
    }
    return lines.join(u'\n');
}

} // namespace

int64_t llmTurn(int64_t turn, const QString& request, const QString& response,
                std::optional<double> costUSD, double durationSeconds,
                std::optional<QString> error) {
    const int64_t id = ++turnCounter;
    const QDateTime now = QDateTime::currentDateTimeUtc();

    const QString header =
        QStringLiteral("===== llm.turn id=%1 turn=%2 duration=%3 cost=%4 error=%5 =====")
            .arg(id)
            .arg(turn)
            .arg(formatNumber("%.2fs", durationSeconds),
                 costUSD ? formatNumber("$%.4f", *costUSD) : QStringLiteral("?"),
                 error ? escapeControls(*error) : QStringLiteral("none"));
    const QString block = header + QLatin1String("\n--- request ---\n") + blockText(request) +
                          QLatin1String("\n--- response ---\n") + blockText(response) +
                          QLatin1String("\n\n");
    appendExact(LogFileWriter::File::llm, block, false);

    const QString summary = QStringLiteral("llm.turn id=%1 turn=%2").arg(id).arg(turn);
    if (error) {
        kLLM.error(summary + QLatin1String(" FAILED: ") + *error);
    } else {
        kLLM.info(summary + QLatin1String(" ok"));
    }

    LLMInteraction record{id, now, turn, request, response, costUSD, durationSeconds, error};
    LLMInteractionStore* store = &LLMInteractionStore::shared();
    QMetaObject::invokeMethod(
        store, [store, record = std::move(record)] { store->append(record); },
        Qt::QueuedConnection);
    return id;
}

QString llmLogFilePath() {
    return LogFileWriter::path(LogFileWriter::File::llm);
}

} // namespace AppLogger

LLMTurnLog::LLMTurnLog(QString userMessage) : userMessage_(std::move(userMessage)) {
    clock_.start();
}

double LLMTurnLog::seconds() const {
    return static_cast<double>(clock_.nsecsElapsed()) / 1e9;
}

void LLMTurnLog::failure(const LLMFailure& failure) const {
    AppLogger::llmTurn(-1, userMessage_, QString(), std::nullopt, seconds(), failure.description());
}

void LLMTurnLog::success(const QString& response, std::optional<double> costUSD) const {
    AppLogger::llmTurn(-1, userMessage_, response, costUSD, seconds(), std::nullopt);
}

} // namespace morrowdale
