#pragma once
// What the window tests share: the application state with a private environment (no automation
// hooks unless a test sets them), a main window over it at the default size, and a generated
// dance track opened in it.
#include "app_environment_fixture.h"
#include "support/dance_pattern.h"
#include "support/event_waits.h"
#include "support/ui_test_support.h"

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
#include "shell/main_window.h"
#include "shell/window_commands.h"
#include "studio/studio_state.h"

#include <memory>

namespace uitest {

// A 30-second four-on-the-floor track at 128 BPM, written once per process.
inline const std::string& danceTrackPath() {
    static const std::string path = [] {
        testaudio::DancePattern pattern;
        pattern.seconds = 30.0;
        pattern.phraseBeat = 0;
        return apptest::writeTestWav("dance.wav", testaudio::dancePattern(pattern));
    }();
    return path;
}

struct WindowFixture {
    std::unique_ptr<morrowdale::AppEnvironment> env;
    std::unique_ptr<morrowdale::MainWindow> window;

    // `selectedProvider`: the agent asks the provider the settings select, as configured.
    explicit WindowFixture(QMap<QByteArray, QByteArray> variables = {},
                           bool selectedProvider = false)
        : env(std::make_unique<morrowdale::AppEnvironment>(
              apptest::environment(variables, selectedProvider, false))),
          window(std::make_unique<morrowdale::MainWindow>(*env)) {
        // The file panels answer nothing unless a test says otherwise.
        window->commands().setFilePanel([](auto, const QString&) { return std::nullopt; });
        window->commands().setHooks({[variables](const char* name) -> std::optional<QByteArray> {
            const auto it = variables.find(QByteArray(name));
            if (it == variables.end()) return std::nullopt;
            return *it;
        }});
        window->show();
        apptest::drainEvents();
    }

    ~WindowFixture() {
        window.reset();
        apptest::settle(*env);
    }

    // Opens the dance track and waits until it is drawn at full width.
    bool openDanceTrack() {
        return apptest::started(env->opening().open(QString::fromStdString(danceTrackPath()))) &&
               apptest::settle(*env) && env->document().waveform().has_value() &&
               apptest::waitUntil([&] { return env->view().viewport().framesPerPixel > 1.0; });
    }
};

} // namespace uitest
