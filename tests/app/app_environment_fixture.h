#pragma once
// What the application-state tests share: a state built with a chosen environment (variables and
// the provider check) instead of the process's, and waiting for its flows to end.
#include "agent/agent_choices.h"
#include "agent/agent_runtime.h"
#include "agent/agent_state_publisher.h"
#include "base/app_logger.h"
#include "core/app_environment.h"
#include "core/audio_export.h"
#include "core/audio_opening.h"
#include "core/audio_refresh.h"
#include "core/mastering_agent.h"
#include "core/project_files.h"
#include "core/transition_studio.h"
#include "core/undo_coordinator.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/busy_gate.h"
#include "host/track_analysis.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "repair/repair_session.h"
#include "studio/studio_state.h"
#include "support/app_test_support.h"
#include "support/operation_outcome.h"

#include <QFile>
#include <QMap>
#include <QStringList>

#include <memory>

namespace apptest {

inline morrowdale::AppEnvironment::Environment
environment(QMap<QByteArray, QByteArray> variables = {}, bool providerConfigured = false,
            bool scripted = true) {
    // A configured provider is a scripted one unless the test gives its own script (or asks for
    // the selected provider itself): its overview recommends nothing, so the agent's first turn
    // ends idle without a key, a network or a bill.
    if (providerConfigured && scripted && !variables.contains("QUILLBARROW_MOCK_LLM")) {
        variables.insert("QUILLBARROW_MOCK_LLM", "[]");
        variables.insert("QUILLBARROW_MOCK_SET_OVERVIEW",
                         R"({"narrative": "", "recommendations": []})");
    }
    return {[variables](const char* name) -> std::optional<QByteArray> {
                const auto it = variables.find(QByteArray(name));
                if (it == variables.end()) return std::nullopt;
                return *it;
            },
            [providerConfigured] { return providerConfigured; }};
}

// Waits until no flow of the state runs (the open session and its background tasks).
inline bool settle(const morrowdale::AppEnvironment& state,
                   std::chrono::milliseconds timeout = kHangDeadline) {
    return waitUntil([&] { return state.runningFlows() == 0; }, timeout);
}

// The lines of the application log written so far.
inline QStringList logLines() {
    morrowdale::AppLogger::flush();
    QFile file(morrowdale::AppLogger::logFilePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Lines of the log added after `before` lines, in order.
inline QStringList newLogLines(qsizetype before) {
    return logLines().mid(before);
}

} // namespace apptest
