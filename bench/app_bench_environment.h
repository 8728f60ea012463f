#pragma once

#include "agent/agent_choices.h"
#include "agent/agent_runtime.h"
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

#include <QByteArray>

#include <optional>

// The start-up the application benches measure under: no environment variable is read (no
// scripted provider, no control port) and a model provider counts as configured.
namespace bench {

inline morrowdale::AppEnvironment::Environment quietEnvironment() {
    return {[](const char*) { return std::optional<QByteArray>(); }, [] { return true; }};
}

} // namespace bench
