#pragma once

#include "settings/provider_specs.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace morrowdale {

// The state behind one command-line tool form: whether the tool is installed where the
// application looks, and whether it answered a test prompt (30 s), which it does only when the
// user is signed in. "Validate Connection" switches the tool back on before it checks anything;
// "Disconnect" switches it off (the tool is neither removed nor signed out). Checks may overlap:
// each writes its own outcome when it ends, and a form gone by then loses only the status.
// GUI thread only.
class CLIProviderFormModel : public QObject {
    Q_OBJECT

  public:
    struct ValidateState {
        // notLoggedIn: the tool ran and is not signed in (or its key was refused); failed: it ran
        // and failed for another cause, which `message` names.
        enum class Case { idle, validating, ok, notLoggedIn, failed, binaryMissing };
        Case kind = Case::idle;
        QString path;    // ok, notLoggedIn, failed
        QString message; // notLoggedIn, failed
        bool operator==(const ValidateState&) const = default;
    };

    explicit CLIProviderFormModel(CLIProviderSpec spec, QObject* parent = nullptr);

    const CLIProviderSpec& spec() const { return spec_; }
    const ValidateState& state() const { return state_; }

    // Each time the form is shown: idle when the tool is found, binaryMissing otherwise.
    void checkPresence();
    QCoro::Task<> validate();
    void disconnectTool();
    // "Disconnect" is offered while the tool is switched on and found.
    bool offersDisconnect() const;

    static bool isExecutableFile(const QString& path);

  signals:
    void stateChanged();

  private:
    void setState(ValidateState state);

    CLIProviderSpec spec_;
    ValidateState state_;
};

} // namespace morrowdale
