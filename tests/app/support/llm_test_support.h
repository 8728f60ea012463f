#pragma once
// What the provider tests stand on: a fresh secrets folder and home folder per test, no stored
// provider settings, no proxy, and a turn run to its end from the GUI thread.
#include "fake_http_server.h"

#include "llm/llm_interaction_store.h"
#include "llm/llm_provider.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace apptest {

class LLMTest : public ::testing::Test {
  protected:
    LLMTest();
    ~LLMTest() override;

    // Stores `key` under `account` in the default secrets store (in this test's folder).
    void storeKey(const QString& account, const QString& key) const;
    // Runs one turn and waits for it, pumping the GUI thread's events.
    morrowdale::LLMTurnOutcome turn(morrowdale::LLMProvider& provider,
                                    morrowdale::LLMTurnRequest request) const;
    // The interaction-log entries written since the test started (after they reach the store).
    QList<morrowdale::LLMInteraction> newInteractions() const;

    QTemporaryDir folder;
    QString home; // $HOME for this test
    int64_t lastIDBefore = 0;
};

// An HTTP provider of type `Provider` talking to a local scripted server, with a stored key.
template <typename Provider> class HTTPProviderTest : public LLMTest {
  protected:
    HTTPProviderTest(const char* account, const char* key)
        : provider(std::make_shared<Provider>(server.baseURL())) {
        storeKey(QString::fromLatin1(account), QString::fromLatin1(key));
    }
    morrowdale::LLMTurnOutcome run(morrowdale::LLMTurnRequest request) {
        return turn(*provider, std::move(request));
    }
    // The body of the i-th request as text, so that a failed comparison shows both.
    QString body(qsizetype i) const { return QString::fromUtf8(server.requests().at(i).body); }

    FakeHttpServer server;
    std::shared_ptr<Provider> provider;
};

// Request bodies compared as text, so that a failure shows both.
inline QString text(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}

} // namespace apptest
