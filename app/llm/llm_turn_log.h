#pragma once

#include "llm/llm_error.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale {

namespace AppLogger {

// Records one model exchange in "morrowdale-llm.log", logs its summary line under "llm" and hands
// the record to the interaction store on the GUI thread. Returns the process-wide turn id
// (1, 2, …).
int64_t llmTurn(int64_t turn, const QString& request, const QString& response,
                std::optional<double> costUSD, double durationSeconds,
                std::optional<QString> error);

// Path of the model-interaction log inside the private temporary folder.
QString llmLogFilePath();

} // namespace AppLogger

// One provider turn's entry in the interaction log: started when the turn starts, it writes the
// turn (number −1, the user message as the request) with the seconds since then, once, as a
// success with the raw response or as a failure with the error's text and an empty response.
class LLMTurnLog {
  public:
    explicit LLMTurnLog(QString userMessage);
    double seconds() const;
    void failure(const LLMFailure& failure) const;
    void success(const QString& response, std::optional<double> costUSD) const;

  private:
    QString userMessage_;
    QElapsedTimer clock_;
};

} // namespace morrowdale
