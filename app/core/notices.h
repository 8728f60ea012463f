#pragma once

#include "base/notice_sink.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace morrowdale {

class AgentStatePublisher;

// The toast and the error banner every operation shows. Their texts are published where the
// agent's panel shows them (the publisher's toast and lastError); this object times the toast
// away and keeps a name's bidirectional controls from turning a text around. GUI thread only.
class Notices : public QObject, public NoticeSink {
    Q_OBJECT

  public:
    explicit Notices(AgentStatePublisher& publisher, QObject* parent = nullptr);

    // Shows `notice` by the method of its kind below.
    void notify(const Notice& notice) override;

    // Shows `message` for `seconds`; a newer toast replaces it and takes over the timer.
    void showToast(const QString& message, bool success, double seconds);
    // The error banner: `prefix` followed by the error's message.
    void showError(const QString& prefix, const QString& message);
    // Takes the error banner down (the user closed it).
    void clearError();
    // An undo or redo ran: a toast that offered to undo the last edit no longer speaks of it.
    void withdrawUndoOffer();

  private:
    AgentStatePublisher& publisher_;
    QTimer toastTimer_;
    QString toastPending_;
};

} // namespace morrowdale
