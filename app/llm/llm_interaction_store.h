#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale {

// One logged model exchange, as the log's transcript block records it.
struct LLMInteraction {
    int64_t id = 0;      // the log's running number of the exchange, from 1 in each process
    QDateTime timestamp; // when the exchange was logged (UTC)
    int64_t turn = 0;    // as the provider passed it
    QString request;
    QString response; // empty on failure
    std::optional<double> costUSD;
    double durationSeconds = 0.0;
    std::optional<QString> error; // none for a successful exchange

    bool operator==(const LLMInteraction&) const = default;
};

// The most recent model exchanges of the process, oldest first, for the model-interaction debug
// sheet. The log hands every exchange to the one shared store; the store lives on the GUI thread
// and is read and changed there only (the log posts its appends to it). Nothing is saved: the
// model-exchange log file is the lasting record.
class LLMInteractionStore : public QObject {
    Q_OBJECT
  public:
    static constexpr int64_t cap = 200;

    // The process-wide store, made on first use (from any thread) and kept on the GUI thread.
    static LLMInteractionStore& shared();

    explicit LLMInteractionStore(QObject* parent = nullptr);

    const QList<LLMInteraction>& interactions() const { return interactions_; }

    // Adds `interaction` at the end, then drops the oldest entries beyond `cap`.
    void append(const LLMInteraction& interaction);

  signals:
    void interactionsChanged();

  private:
    QList<LLMInteraction> interactions_;
};

} // namespace morrowdale
