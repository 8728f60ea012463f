#pragma once

#include "llm/llm_error.h"

#include <QElapsedTimer>
#include <QString>

#include <optional>

namespace morrowdale {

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
