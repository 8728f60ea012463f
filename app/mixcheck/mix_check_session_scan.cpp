// The scan of the whole mix: its start, its progress, taking in (or refusing) its flags, and the
// timing steps measured for the flags whose fix is a shift.
#include "mixcheck/mix_check_session.h"

#include "base/app_logger.h"
#include "base/notice_sink.h"
#include "base/running_flows.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/busy_gate.h"
#include "host/host_bridge.h"
#include "host/track_analysis.h"
#include "mixcheck/fix_math.h"

#include <QCoreApplication>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <vector>

namespace morrowdale {

namespace {
// Progress steps smaller than this within one stage are not shown.
constexpr double kProgressStep = 0.005;
// The stretch searched for a pitch dip's step reaches this far either side of the flag.
constexpr double kPitchDipPadSeconds = 4.0;
// In this file the 20 seconds only place the point where the tempo hint is read; they do not widen
// the stretch searched for a step.
constexpr double kProposalWindowSeconds = 20.0;
const QString kScanChanged = u"The mix changed during the scan. Scan again."_qs;
const QString kNoAudio = u"No audio loaded."_qs;
const QString kScanOfEarlierAudio =
    u"Another file was opened during the scan; its flags were set aside."_qs;

constexpr double kTooManyFlagsToastSeconds = 8.0;

QString tooManyFlagsText(qsizetype found) {
    // The second `arg` fills both places marked %2, as QString replaces every occurrence of the
    // lowest remaining marker.
    return u"The scan found %1 flags, more than the %2 a list holds: the %2 most confident are "
           u"shown."_qs.arg(found)
               .arg(kMaxMixFlags);
}

double secondsSince(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}
} // namespace

// Starts a scan, or joins the one already running, and waits until it ends. The outcome is read
// from the session's state, so all callers waiting on the same scan see the same error or success.
QCoro::Task<Outcome<>> MixCheckSession::scanMix() {
    QPointer<MixCheckSession> self(this);
    const auto counted = host_.flows.token();
    if (!host_.document.audio())
        co_return Outcome<>::refused(Outcome<>::Refusal::noAudio, kNoAudio);
    // Remembered before the wait, to tell afterwards whether the audio is still the one the caller
    // asked about.
    const uint64_t generation = audioGeneration_;
    if (!mixScanning()) {
        // A scan does not take the busy gate (edits may run beside it), but none starts while an
        // edit is being applied: the flags as they stand are the answer.
        if (gate_ && gate_->state().isApplying()) {
            if (const auto& error = mixScanError()) co_return Outcome<>::failed(*error);
            co_return Outcome<>::done();
        }
        // Raised before the launch, since the wait below and `takeScanProgress` both depend on it.
        setMixScanning(true);
        setMixScanError(std::nullopt);
        setMixScanProgress(0.0);
        setMixScanStage(QString());
        scanClock_.start();
        // The scan returns a new list of flags, so the ones marked as noise are remembered by key
        // and marked again when the new list is taken in.
        QSet<QString> noiseKeys;
        for (const MixIssue& issue : mixIssues())
            if (issue.noise) noiseKeys.insert(issue.noiseKey());
        host_.flows.launch(scanTask(host_.document.waveformRevision(), std::move(noiseKeys)));
    }
    // This scan, or the one that was running already.
    if (mixScanning()) {
        auto ending = qCoro(this, &MixCheckSession::scanEnded);
        co_await ending;
    }
    if (!self) co_return Outcome<>::failed(QString());
    // Tested before the scan error, because an error held by now may concern the other audio.
    if (audioGeneration_ != generation) co_return Outcome<>::failed(kScanOfEarlierAudio);
    if (const auto& error = mixScanError()) co_return Outcome<>::failed(*error);
    co_return Outcome<>::done();
}

// Runs the scan and takes in its flags. Two checks guard the result: the generation tells whether
// other audio was opened, the revision whether this audio was edited. Every exit with the session
// still alive lowers the scanning flag and then emits `scanEnded`, in that order, or `scanMix`
// would not resume correctly.
QCoro::Task<> MixCheckSession::scanTask(int64_t revision, QSet<QString> noiseKeys) {
    QPointer<MixCheckSession> self(this);
    std::shared_ptr<HostBridge> bridge = bridge_;
    const uint64_t generation = audioGeneration_;
    // Runs on the engine's scan threads: it only posts each value to the GUI thread.
    auto progress = [self, generation](double fraction, const QString& stage) {
        // Posted to the application object rather than the session, which may be gone by then; the
        // pointer is tested only once the call runs on the GUI thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, fraction, stage] {
                if (self) self->takeScanProgress(generation, fraction, stage);
            },
            Qt::QueuedConnection);
    };
    auto scanning = bridge->scanMixProblems(progress);
    auto result = co_await scanning;
    if (!self) co_return;
    // No error is set for the audio now open; `scanMix` compares the generation itself and tells
    // its caller.
    if (audioGeneration_ != generation) {
        AppLogger::app.info(u"mix scan of the earlier audio ended after another was opened"_qs);
        setMixScanning(false);
        emit scanEnded();
        co_return;
    }
    if (!result) {
        setMixScanError(QString::fromStdString(result.error().message));
        setMixScanning(false);
        emit scanEnded();
        co_return;
    }
    QList<MixIssue> issues = std::move(result).value();
    // A flood of findings is kept to the most confident, before each is measured or listed.
    if (issues.size() > kMaxMixFlags) {
        // Counted before the list is moved and shortened, so the notice can give the full number.
        const qsizetype found = issues.size();
        issues = mostConfidentFlags(std::move(issues), kMaxMixFlags);
        const QString kept = tooManyFlagsText(found);
        AppLogger::app.warn(kept);
        host_.notices.notify(Notice::toast(kept, false, kTooManyFlagsToastSeconds));
    }
    // Measuring steps is skipped if an edit has already made the flags out of date. The pointer to
    // `issues` stays valid because this coroutine waits for `pinSteps` to finish.
    if (host_.document.waveformRevision() == revision) {
        auto pinning = pinSteps(&issues, revision);
        co_await pinning;
        if (!self) co_return;
        if (audioGeneration_ != generation) {
            setMixScanning(false);
            emit scanEnded();
            co_return;
        }
    }
    AppLogger::app.info(u"mix scan: %1 flags in %2 s"_qs.arg(issues.size())
                            .arg(secondsSince(scanClock_), 0, 'f', 1));
    // Tested a second time, as an edit may have come in while the steps were being measured.
    if (host_.document.waveformRevision() == revision) {
        for (MixIssue& issue : issues) issue.noise = noiseKeys.contains(issue.noiseKey());
        // The flags and their revision are stored with no wait between them, so the two always
        // match.
        setMixIssues(std::move(issues));
        setMixScanRevision(revision);
        // The selected id came from the earlier list.
        setSelectedIssueID(std::nullopt);
    } else {
        setMixScanError(kScanChanged);
    }
    setMixScanning(false);
    emit scanEnded();
}

void MixCheckSession::takeScanProgress(uint64_t audioGeneration, double fraction,
                                       const QString& stage) {
    // Queued values can arrive after the scan has ended or after other audio was opened; both are
    // dropped.
    if (!mixScanning() || audioGeneration != audioGeneration_) return;
    // Within a stage, a move from 0.500 to 0.503 is dropped and one to 0.506 is shown. A new stage
    // is taken even if its fraction is lower.
    if (stage == mixScanStage() && fraction - mixScanProgress() < kProgressStep) return;
    setMixScanProgress(fraction);
    setMixScanStage(stage);
}

MixCheckSession::StepWindow MixCheckSession::stepWindow(const MixIssue& issue) const {
    const int64_t sr = host_.document.audio() ? host_.document.audio()->sampleRate : 0;
    const int64_t total = host_.view.viewport().totalFrames;
    const FrameRange span = issue.frameRange(sr);
    const int64_t twenty = framesAt(kProposalWindowSeconds, sr);
    const int64_t lo = std::max<int64_t>(span.start - twenty, 0);
    const int64_t hi =
        std::min(span.end > INT64_MAX - twenty ? INT64_MAX : span.end + twenty, total);
    const double pad = issue.kind == MixIssueKind::pitchDip ? kPitchDipPadSeconds : 0.0;
    // The bounds are in seconds, while the hint is looked up by frame. A pitch dip from 30 to 31
    // seconds is searched from 26 to 35; other kinds use the flag's own bounds.
    return {issue.start - pad, issue.end + pad, analysis_.bpmAtFrame(lo + (hi - lo) / 2)};
}

// Locates the timing step for each flag that could be fixed by a shift. All requests are made
// first and awaited afterwards, so none waits for an earlier one to finish before it is made.
QCoro::Task<> MixCheckSession::pinSteps(QList<MixIssue>* issues, int64_t revision) {
    QPointer<MixCheckSession> self(this);
    std::shared_ptr<HostBridge> bridge = bridge_;
    const int64_t total = host_.view.viewport().totalFrames;
    std::vector<qsizetype> measured;
    std::vector<QFuture<Result<std::optional<TimingJumpFix>>>> locating;
    for (qsizetype i = 0; i < issues->size(); ++i) {
        const MixIssue& issue = (*issues)[i];
        if (!issue.canProposeShift()) continue;
        const StepWindow window = stepWindow(issue);
        // Entry k here is the list index of the flag that request k belongs to; the two vectors
        // must grow together.
        measured.push_back(i);
        locating.push_back(bridge->locateTimingJump(window.from, window.to, window.bpmHint));
    }
    QHash<QUuid, TimingJumpFix> pinned;
    for (size_t k = 0; k < locating.size(); ++k) {
        const auto located = co_await locating[k];
        if (!self) co_return;
        MixIssue& issue = (*issues)[measured[k]];
        // A step counts only if a shift can be built from it, the same test `proposeFixTask`
        // applies, so a flag is not marked as pinned without a usable step.
        const bool usable = located && located.value() &&
                            fixmath::shiftProposal(*located.value(), total, issue.id).has_value();
        issue.stepPinned = usable;
        if (usable) pinned.insert(issue.id, *located.value());
    }
    // Replaced only when every step is in, together with the revision, so a proposal made during
    // the measuring never meets a half-filled table.
    pinnedSteps_ = std::move(pinned);
    pinnedRevision_ = revision;
}

} // namespace morrowdale
