#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace morrowdale {

class AppEnvironment;

// What the application told and showed while one operation that a command started ran: the
// toasts (a refusal says why in a toast and starts nothing), the error banners (a failed open,
// save or export reports itself there), and whether the busy state left idle and came back. The
// operations return nothing, so a command learns their outcome by watching from just before the
// call until its wait ends. Lives in the command's frame on the GUI thread; starts with the
// state as it is (an open already loading counts as seen).
class OperationWatch : public QObject {
    Q_OBJECT

  public:
    explicit OperationWatch(AppEnvironment& env);

    const std::optional<QString>& lastToast() const { return lastToast_; }
    // The first error banner raised since the watch began that starts with one of `prefixes`.
    std::optional<QString> errorStartingWith(const QStringList& prefixes) const;
    // The busy state left idle since the watch began.
    bool busyStarted() const { return busyStarted_; }
    // It left idle and is idle again.
    bool busyEnded() const { return busyEnded_; }
    // The agent's state turned to loading audio: an open got under way.
    bool sawLoading() const { return sawLoading_; }

  private:
    std::optional<QString> lastToast_;
    QStringList errors_;
    bool busyStarted_ = false;
    bool busyEnded_ = false;
    bool sawLoading_ = false;
};

} // namespace morrowdale
