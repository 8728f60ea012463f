#pragma once

#include "base/result.h"
#include "settings/provider_specs.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace morrowdale {

// The state behind one API key form: the key as typed and the outcome of the last check. The key
// is stored only by a check (trimmed; an empty one removes the stored key) and by the clear
// button, never while typing. A check lists the models the key reaches (15 s), picks the
// vendor's preferred one, checks the key with it (20 s), stores that model and announces the
// result. A check outlives its form: a form closed or replaced meanwhile loses only the status.
// GUI thread only.
class APIProviderFormModel : public QObject {
    Q_OBJECT

  public:
    struct ValidateState {
        enum class Case { idle, validating, ok, failed };
        Case kind = Case::idle;
        QString message; // failed only
        bool operator==(const ValidateState&) const = default;
    };

    explicit APIProviderFormModel(APIProviderSpec spec, QObject* parent = nullptr);

    const APIProviderSpec& spec() const { return spec_; }
    const QString& key() const { return key_; }
    const ValidateState& state() const { return state_; }

    // The field's text as typed.
    void setKey(QString key);
    // Shows the stored key of the form's kind (none: an empty field); the status stays.
    void loadStoredKey();
    // Empties the field, removes the stored key (a failure is ignored) and hides the status.
    void clearKey();
    // The "Validate Key" button.
    QCoro::Task<> validate();

    // Stores `key` for an API kind (removes the stored key when it is empty) and announces the
    // change; a failure with the store's text when it failed (nothing is announced then).
    static Result<void, Failure> saveKey(const QString& key, LLMProviderKind kind);
    // The status text of a failed listing or check.
    static QString failureMessage(const LLMFailure& failure);

  signals:
    void keyChanged();
    void stateChanged();

  private:
    void setState(ValidateState state);

    APIProviderSpec spec_;
    QString key_;
    ValidateState state_;
};

} // namespace morrowdale
