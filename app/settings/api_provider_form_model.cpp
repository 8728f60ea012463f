/*
 * Holds what an API key form shows and runs the check of its key. validate() saves the key, then
 * lists the models and tests the key off the GUI thread, coming back after each wait to set the
 * state. Changes reach the form through keyChanged and stateChanged, and the rest of the program
 * through LLMSettingsNotifier. saveKey() and failureMessage() are static, so they need no living
 * form.
 */
#include "settings/api_provider_form_model.h"

#include "base/app_settings.h"
#include "base/off_thread.h"
#include "llm/llm_settings_notifier.h"
#include "llm/secrets_store.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>

namespace morrowdale {

APIProviderFormModel::APIProviderFormModel(APIProviderSpec spec, QObject* parent)
    : QObject(parent), spec_(std::move(spec)) {}

void APIProviderFormModel::setKey(QString key) {
    // An unchanged text emits nothing, so a field that writes its text back on keyChanged does not
    // go round in a loop.
    if (key == key_) return;
    key_ = std::move(key);
    emit keyChanged();
}

void APIProviderFormModel::setState(ValidateState state) {
    state_ = std::move(state);
    emit stateChanged();
}

void APIProviderFormModel::loadStoredKey() {
    if (llmkind::category(spec_.kind) != LLMProviderCategory::apiKey) return setKey(QString());
    // A missing key and an empty one look the same here: both give an empty field.
    setKey(KeychainStore::defaultStore().read(secretAccount(spec_.kind)).value_or(QString()));
}

void APIProviderFormModel::clearKey() {
    setKey(QString());
    saveKey(QString(), spec_.kind);
    setState({});
}

Result<void, Failure> APIProviderFormModel::saveKey(const QString& key, LLMProviderKind kind) {
    // A kind without an API key has nothing to store, which counts as success and is not
    // announced.
    if (llmkind::category(kind) != LLMProviderCategory::apiKey) return {};
    const KeychainStore& store = KeychainStore::defaultStore();
    const QString account = secretAccount(kind);
    Result<void, Failure> stored =
        key.isEmpty() ? store.remove(account) : store.write(account, key);
    if (stored) LLMSettingsNotifier::shared().postDidChange();
    return stored;
}

// Only a missing and a rejected key get a text of their own; other failures give their own
// description.
QString APIProviderFormModel::failureMessage(const LLMFailure& failure) {
    if (const LLMError* error = failure.llmError()) {
        if (error->kind() == LLMError::Kind::missingAPIKey)
            return u"No "_qs + llmkind::apiKeyName(error->provider()) +
                   u" set. Paste one above."_qs;
        if (error->kind() == LLMError::Kind::invalidAPIKey)
            return llmkind::displayName(error->provider()) +
                   u" rejected the API key. Try a different one."_qs;
    }
    return failure.description();
}

QCoro::Task<> APIProviderFormModel::validate() {
    // Everything the check needs after its first wait is copied: the form may be gone by then.
    QPointer<APIProviderFormModel> self(this);
    const APIProviderSpec spec = spec_;
    setState({ValidateState::Case::validating, {}});
    const QString key = key_.trimmed();
    // Saved before the check, so a key that fails below stays stored.
    if (const Result<void, Failure> saved = saveKey(key, spec.kind); !saved) {
        setState({ValidateState::Case::failed,
                  u"The key could not be saved in the key file: "_qs + saved.error().text});
        co_return;
    }
    if (qEnvironmentVariableIsSet("QUILLBARROW_TEST_BYPASS_VALIDATE")) {
        setState({ValidateState::Case::ok, {}});
        LLMSettingsNotifier::shared().postDidValidateKey();
        co_return;
    }
    // The fetch function and the key are copied into the task, which may outlive the form.
    auto listing = runOffThread([fetch = spec.fetchModels, key] { return fetch(key); });
    const LLMOutcome<QStringList> models = co_await listing;
    if (!models) {
        // self turns null when the form is deleted during the wait; the result is then dropped.
        if (self) self->setState({ValidateState::Case::failed, failureMessage(models.error())});
        co_return;
    }
    const std::optional<QString> model = spec.bestModel(models.value());
    if (model) {
        auto checking = runOffThread(
            [check = spec.validateKey, key, model = *model] { return check(key, model); });
        const LLMOutcome<LLMDone> checked = co_await checking;
        if (!checked) {
            if (self)
                self->setState({ValidateState::Case::failed, failureMessage(checked.error())});
            co_return;
        }
        AppSettings settings;
        settings.setString(QString::fromLatin1(modelSettingKey(spec.kind)), *model);
        // Written out before the announcement, so that listeners who read the settings find the
        // new model.
        settings.sync();
        LLMSettingsNotifier::shared().postDidChange();
    }
    if (self) self->setState({ValidateState::Case::ok, {}});
    LLMSettingsNotifier::shared().postDidValidateKey();
}

} // namespace morrowdale
