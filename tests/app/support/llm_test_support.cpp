/*
 * Gives each provider test its own secrets and home folders by pointing environment variables into
 * a temporary directory. The interaction store is shared by the whole process and is not cleared;
 * the constructor notes the newest id instead, and newInteractions() picks out what came after it.
 * Derived fixtures store keys and run turns only once this constructor has redirected the secrets
 * folder.
 */
#include "llm_test_support.h"

#include "app_test_support.h"
#include "await_future.h"
#include "event_waits.h"

#include "base/app_settings.h"
#include "llm/secrets_store.h"

#include <QDir>

namespace apptest {

LLMTest::LLMTest() : folder(sandboxPath() + QStringLiteral("/llm-XXXXXX")) {
    qputenv("QUILLBARROW_TEST_SECRETS_DIR", (folder.path() + QStringLiteral("/secrets")).toUtf8());
    home = folder.path() + QStringLiteral("/home");
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    // A proxy inherited from the developer's shell could divert requests meant for the local test
    // server.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "NPM_CONFIG_PREFIX", "npm_config_prefix", "QUILLBARROW_LLM_PROVIDER",
                             "QUILLBARROW_FORCE_HIDE_CLI"})
        qunsetenv(name);
    morrowdale::AppSettings settings;
    for (const char* key : {"quillbarrow.llm.provider", "quillbarrow.llm.anthropic.model",
                            "quillbarrow.llm.openai.model", "quillbarrow.llm.google.model"})
        settings.remove(QString::fromLatin1(key));
    drainEvents(); // entries of earlier tests reach the store first
    const auto& all = morrowdale::LLMInteractionStore::shared().interactions();
    // Relies on ids rising in list order: if the last entry is 7, only 8 and up count as new. An
    // empty store gives 0.
    lastIDBefore = all.isEmpty() ? 0 : all.back().id;
}

LLMTest::~LLMTest() {
    qunsetenv("QUILLBARROW_TEST_SECRETS_DIR");
}

void LLMTest::storeKey(const QString& account, const QString& key) const {
    morrowdale::KeychainStore::defaultStore().write(account, key);
}

morrowdale::LLMTurnOutcome LLMTest::turn(morrowdale::LLMProvider& provider,
                                         morrowdale::LLMTurnRequest request) const {
    return await(provider.runTurn(std::move(request)));
}

QList<morrowdale::LLMInteraction> LLMTest::newInteractions() const {
    drainEvents(); // a turn posts its entry to the store before it ends
    QList<morrowdale::LLMInteraction> fresh;
    for (const auto& entry : morrowdale::LLMInteractionStore::shared().interactions())
        if (entry.id > lastIDBefore) fresh.append(entry);
    return fresh;
}

} // namespace apptest
