#pragma once

// Puts the application state where an open, an edit, a scan or a measurement would leave it,
// without running them: view tests and benchmarks start from a given flag list or proposal.

#include "core/app_environment.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "mixcheck/mix_check_session.h"

namespace morrowdale {

struct AppEnvironmentTestAccess {
    AppEnvironment& env;
    void setAudio(std::optional<AudioInfo> value) { env.document().setAudio(std::move(value)); }
    void setSourceURL(std::optional<QString> value) {
        env.document().setSourceURL(std::move(value));
    }
    void setWaveformRevision(int64_t value) { env.document().setWaveformRevision(value); }
    void setBeatGrid(std::optional<BeatGrid> value) { env.view().setBeatGrid(std::move(value)); }
    void setWaveform(std::optional<WaveformPeaks> value) {
        env.document().setWaveform(std::move(value));
    }
};

struct MixCheckTestAccess {
    MixCheckSession& session;
    void setMixIssues(QList<MixIssue> value) { session.setMixIssues(std::move(value)); }
    void setMixScanRevision(int64_t value) { session.setMixScanRevision(value); }
    void setMixScanError(std::optional<QString> value) {
        session.setMixScanError(std::move(value));
    }
    void setMixScanProgress(double value) { session.setMixScanProgress(value); }
    void setMixScanning(bool value) { session.setMixScanning(value); }
    void setMixScanStage(QString value) { session.setMixScanStage(std::move(value)); }
    void setProposedCut(std::optional<ProposedCut> value) {
        session.setProposedCut(std::move(value));
    }
    void setProposingCut(bool value) { session.setProposingCut(value); }
};

inline AppEnvironmentTestAccess seed(AppEnvironment& env) {
    return {env};
}
inline MixCheckTestAccess seedMixCheck(AppEnvironment& env) {
    return {env.mixCheck()};
}

} // namespace morrowdale
