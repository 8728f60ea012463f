#pragma once

// Every toast the application shows, kept in order: a later toast (or its own timer) may replace
// one before a busy machine's test gets to read it.

#include "agent/agent_state_publisher.h"

#include <QStringList>

#include <algorithm>

namespace apptest {

class ToastLog {
  public:
    explicit ToastLog(morrowdale::AgentStatePublisher& publisher) {
        QObject::connect(&publisher, &morrowdale::AgentStatePublisher::toastChanged, &guard_,
                         [this, &publisher] {
                             if (publisher.toast()) shown_ << *publisher.toast();
                         });
    }

    const QStringList& shown() const { return shown_; }
    bool contains(const QString& toast) const { return shown_.contains(toast); }
    bool anyStartsWith(const QString& prefix) const {
        return std::ranges::any_of(shown_,
                                   [&](const QString& toast) { return toast.startsWith(prefix); });
    }
    QString joined() const { return shown_.join(u" | "_qs); }

  private:
    QObject guard_; // ends the connection with the log
    QStringList shown_;
};

} // namespace apptest
