#include "settings/cli_provider_form_model.h"

#include "base/off_thread.h"
#include "llm/cli_failure_cause.h"
#include "llm/llm_settings_notifier.h"

#include <QFileInfo>
#include <QPointer>

#include <qcoro/qcorofuture.h>

namespace morrowdale {

CLIProviderFormModel::CLIProviderFormModel(CLIProviderSpec spec, QObject* parent)
    : QObject(parent), spec_(std::move(spec)) {}

void CLIProviderFormModel::setState(ValidateState state) {
    state_ = std::move(state);
    emit stateChanged();
}

bool CLIProviderFormModel::isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return path.startsWith(u'/') && info.isFile() && info.isExecutable();
}

void CLIProviderFormModel::checkPresence() {
    setState({isExecutableFile(spec_.discoverExecutable()) ? ValidateState::Case::idle
                                                           : ValidateState::Case::binaryMissing,
              {},
              {}});
}

bool CLIProviderFormModel::offersDisconnect() const {
    return !llmkind::isCLIDisabled(spec_.kind) && spec_.discoverExecutable().startsWith(u'/');
}

void CLIProviderFormModel::disconnectTool() {
    llmkind::setCLIDisabled(spec_.kind, true);
    setState({});
}

QCoro::Task<> CLIProviderFormModel::validate() {
    QPointer<CLIProviderFormModel> self(this);
    const CLIProviderSpec spec = spec_;
    setState({ValidateState::Case::validating, {}, {}});
    llmkind::setCLIDisabled(spec.kind, false);
    if (qEnvironmentVariableIsSet("QUILLBARROW_TEST_BYPASS_VALIDATE")) {
        setState({ValidateState::Case::ok, u"(test bypass)"_qs, {}});
        LLMSettingsNotifier::shared().postDidValidateKey();
        co_return;
    }
    const QString path = spec.discoverExecutable();
    if (!isExecutableFile(path)) {
        setState({ValidateState::Case::binaryMissing, {}, {}});
        co_return;
    }
    auto pinging = runOffThread([ping = spec.ping] { return ping(); });
    const LLMOutcome<LLMDone> answered = co_await pinging;
    if (!answered) {
        // Only a sign-in the tool asks for, or a key the service refused, is "not logged in".
        const QString text = answered.error().description();
        const std::optional<clicause::Found> cause = clicause::find(text);
        const bool signIn = cause && (cause->cause == clicause::Cause::notSignedIn ||
                                      cause->cause == clicause::Cause::badKey);
        if (self)
            self->setState({signIn ? ValidateState::Case::notLoggedIn : ValidateState::Case::failed,
                            path, text});
        co_return;
    }
    if (self) self->setState({ValidateState::Case::ok, path, {}});
    LLMSettingsNotifier::shared().postDidValidateKey();
}

} // namespace morrowdale
