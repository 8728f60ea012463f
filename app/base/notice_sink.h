#pragma once

#include <QString>

#include <utility>

namespace morrowdale {

// One message for the user, as a feature reports it: a toast that times itself away, the error
// banner (its prefix names the operation), the banner taken down, or the withdrawal of a toast
// that offered to undo an edit an undo or redo has since taken back.
struct Notice {
    enum class Kind { toast, error, clearError, withdrawUndoOffer };

    Kind kind = Kind::toast;
    QString text;
    QString prefix;
    bool success = false;
    double seconds = 0.0;

    static Notice toast(QString text, bool success, double seconds) {
        Notice n;
        n.text = std::move(text);
        n.success = success;
        n.seconds = seconds;
        return n;
    }
    static Notice error(QString prefix, QString text) {
        Notice n;
        n.kind = Kind::error;
        n.text = std::move(text);
        n.prefix = std::move(prefix);
        return n;
    }
    static Notice clearError() {
        Notice n;
        n.kind = Kind::clearError;
        return n;
    }
    static Notice withdrawUndoOffer() {
        Notice n;
        n.kind = Kind::withdrawUndoOffer;
        return n;
    }
};

// Where a feature reports what the user should see; the views decide how it shows.
class NoticeSink {
  public:
    virtual ~NoticeSink() = default;
    virtual void notify(const Notice& notice) = 0;
};

} // namespace morrowdale
