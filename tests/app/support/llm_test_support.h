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

// Request bodies compared as text, so that a failure shows both.
inline QString text(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}

} // namespace apptest
