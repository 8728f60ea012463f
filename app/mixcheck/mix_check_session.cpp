// The session's set-up, its share of the edit history (the mix-check state of every undoable
// step), the flag list's filters and noise judgements, and the flag exports.
#include "mixcheck/mix_check_session.h"

#include "base/app_settings.h"
#include "base/atomic_bulk_write.h"
#include "base/notice_sink.h"
#include "base/published_setter.h"
#include "document/audio_document.h"
#include "document/edit_road.h"
#include "document/view_navigation.h"
#include "host/busy_gate.h"
#include "host/host_bridge.h"
#include "mixcheck/mix_issue_report.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace morrowdale {

namespace {
// The constructor and loadHiddenIssueKinds read these keys and persistFiltersOnChange writes them.
// Changing a key's text makes the stored choice look absent, so that filter falls back to its
// start value.
const QString kLikelyOnlyKey = u"quillbarrow.mixcheck.likelyOnly"_qs;
const QString kNoiseFilterKey = u"quillbarrow.mixcheck.noiseFilter"_qs;
const QString kHiddenKindsKey = u"quillbarrow.mixcheck.hiddenKinds"_qs;
} // namespace

// The filters are put straight into their fields rather than through the setters, so loading them
// announces no change. Playback, audition and analysis are held by reference and must outlive the
// session; the gate is a QPointer that can become null, which applyAdmission treats as busy.
MixCheckSession::MixCheckSession(MixCheckHost host, std::shared_ptr<HostBridge> bridge,
                                 BusyGate& gate, PlaybackEngine& playback, Audition& audition,
                                 TrackAnalysis& analysis, QObject* parent)
    : QObject(parent), host_(host), bridge_(std::move(bridge)), gate_(&gate), playback_(playback),
      audition_(audition), analysis_(analysis) {
    hiddenIssueKinds_ = loadHiddenIssueKinds();
    AppSettings settings;
    // Any stored value counts: one that reads as no Bool is false, only absence gives true.
    mixFilterLikelyOnly_ =
        !settings.contains(kLikelyOnlyKey) || settings.boolValue(kLikelyOnlyKey).value_or(false);
    // Text that names no known filter falls back to open instead of failing.
    mixFilterNoise_ =
        mixNoiseFilterFromText(settings.stringValue(kNoiseFilterKey).value_or(QString()))
            .value_or(MixNoiseFilter::open);
    persistFiltersOnChange();
}

MixCheckSession::~MixCheckSession() = default;

MORROWDALE_PUBLISHED_SETTER(MixCheckSession, setMixIssues, mixIssues_, mixIssuesChanged)
MORROWDALE_PUBLISHED_SETTER(MixCheckSession, setMixScanning, mixScanning_, mixScanningChanged)
MORROWDALE_PUBLISHED_SETTER(MixCheckSession, setMixScanRevision, mixScanRevision_,
                            mixScanRevisionChanged)
MORROWDALE_PUBLISHED_SETTER(MixCheckSession, setMixScanError, mixScanError_, mixScanErrorChanged)
MORROWDALE_PUBLISHED_SETTER(MixCheckSession, setMixScanProgress, mixScanProgress_,
                            mixScanProgressChanged)
MORROWDALE_PUBLISHED_SETTER(MixCheckSession, setMixScanStage, mixScanStage_, mixScanStageChanged)
MORROWDALE_PUBLISHED_SETTER(MixCheckSession, setProposedCut, proposedCut_, proposedCutChanged)
MORROWDALE_PUBLISHED_SETTER(MixCheckSession, setProposingCut, proposingCut_, proposingCutChanged)
MORROWDALE_PUBLISHED_SETTER(MixCheckSession, setSelectedIssueID, selectedIssueID_,
                            selectedIssueIDChanged)
MORROWDALE_PUBLISHED_SETTER(MixCheckSession, setHiddenIssueKinds, hiddenIssueKinds_,
                            hiddenIssueKindsChanged)
MORROWDALE_PUBLISHED_SETTER(MixCheckSession, setMixFilterLikelyOnly, mixFilterLikelyOnly_,
                            mixFilterLikelyOnlyChanged)
MORROWDALE_PUBLISHED_SETTER(MixCheckSession, setMixFilterNoise, mixFilterNoise_,
                            mixFilterNoiseChanged)

QSet<MixIssueKind> MixCheckSession::loadHiddenIssueKinds() {
    // Without a stored choice the platter-touch flags start hidden: they are the noisiest kind.
    const QStringList texts =
        AppSettings().stringList(kHiddenKindsKey).value_or(QStringList{u"pitch dip"_qs});
    // A stored text that names no known kind is skipped. The next change of the hidden kinds
    // rewrites the list from this set, so such a text then leaves the settings too.
    QSet<MixIssueKind> kinds;
    for (const QString& text : texts)
        if (auto kind = mixIssueKindFromText(text)) kinds.insert(*kind);
    return kinds;
}

// Each handler reads the field when the signal arrives, so the setters must assign before they
// signal. Passing this as the context object ends the connections along with the session.
void MixCheckSession::persistFiltersOnChange() {
    // Only later changes are written: the values read at start-up are never written back.
    connect(this, &MixCheckSession::hiddenIssueKindsChanged, this, [this] {
        QStringList texts;
        // A QSet has no stable iteration order; sorting the texts makes equal sets store equal
        // lists.
        for (MixIssueKind kind : hiddenIssueKinds_) texts.append(mixIssueKindText(kind));
        std::sort(texts.begin(), texts.end());
        AppSettings().setStringList(kHiddenKindsKey, texts);
    });
    connect(this, &MixCheckSession::mixFilterLikelyOnlyChanged, this,
            [this] { AppSettings().setBool(kLikelyOnlyKey, mixFilterLikelyOnly_); });
    connect(this, &MixCheckSession::mixFilterNoiseChanged, this, [this] {
        AppSettings().setString(kNoiseFilterKey, mixNoiseFilterText(mixFilterNoise_));
    });
}

void MixCheckSession::restoreFlags(QList<MixIssue> flags, int64_t scanRevision) {
    ++audioGeneration_;
    // A scan of the earlier audio may still be running: it runs to its end, but the new audio
    // shows neither its stage nor, once it ends, its outcome.
    setMixScanError(std::nullopt);
    setMixScanProgress(0.0);
    setMixScanStage(QString());
    // Each setter signals on its own, so a listener to the flags' change can still see the earlier
    // selection, proposal and scan revision, which follow below.
    setMixIssues(std::move(flags));
    setSelectedIssueID(std::nullopt);
    setProposedCut(std::nullopt);
    setMixScanRevision(scanRevision);
}

// The proposal is copied, changed and published again so that proposedCutChanged goes out. The
// seconds are stored as given; applyProposedCut turns them into frames at the audio's sample rate.
void MixCheckSession::setProposedCutFade(double seconds) {
    if (!proposedCut_) return;
    ProposedCut changed = *proposedCut_;
    changed.fadeSeconds = seconds;
    setProposedCut(std::move(changed));
}

// --- Edit history ---

MixCheckSession::Step MixCheckSession::stepAt(int64_t revision) const {
    const auto& proposal = proposedCut();
    // Whether flags and proposal were current is stored as its own answer, because the same audio
    // can return under another revision number. Flags scanned at 7 are current in a step taken at
    // 7; if an undo later arrives as 9, putBackStep marks them 9. The values are positional and
    // must keep the order of Step's fields.
    return {mixIssues(),       mixScanRevision() == revision,
            mixScanRevision(), host_.view.userDownbeats(),
            proposal,          proposal && proposal->revision == revision,
            selectedIssueID()};
}

// An insert under a known checkpoint replaces its step. The pruning runs straight after it, so the
// road must already count the checkpoint as live, or the new step is dropped at once.
void MixCheckSession::rememberStep(int64_t checkpointID, Step step) {
    steps_.insert(checkpointID, std::move(step));
    pruneSteps();
}

void MixCheckSession::pruneSteps() {
    // Erasing returns the next position, so both branches advance the loop; stepping on from an
    // erased iterator would be invalid.
    for (auto it = steps_.begin(); it != steps_.end();)
        it = host_.changes.isLiveCheckpoint(it.key()) ? std::next(it) : steps_.erase(it);
}

void MixCheckSession::followAudioChange(const AudioChange& change) {
    // The state as it stands belongs to the audio of before the change.
    const Step before = stepAt(change.revisionBefore());
    // No return here: a newly recorded edit goes on to the proposal check at the end.
    if (change.recorded) rememberStep(change.recorded->checkpointID, before);
    if (change.restore) {
        // The audio of `restored` comes back with the state it had then; the state as it stands
        // goes with `pushed`, which leads back to it.
        const auto it = steps_.constFind(change.restore->restored.checkpointID);
        // The step is copied out before rememberStep runs, since that inserts into the same hash
        // and prunes it: the iterator could become invalid and the restored checkpoint's entry
        // could be removed.
        std::optional<Step> restored =
            it == steps_.cend() ? std::nullopt : std::optional<Step>(*it);
        rememberStep(change.restore->pushed.checkpointID, before);
        // If no step was remembered for this checkpoint, the flags and marks stay as they are and
        // only the proposal check below applies.
        if (restored) {
            putBackStep(std::move(*restored), change.revision);
            return;
        }
    }
    // A proposal names frames of the audio it was made for; after any other change of the audio
    // those frames name another stretch, so it goes (an applied fix clears its own proposal).
    const auto& proposal = proposedCut();
    if (proposal && proposal->revision != change.revision) clearProposedCut();
}

void MixCheckSession::putBackStep(Step step, int64_t revision) {
    // A proposal that was current then takes the new revision; one already out of date gets -1,
    // fails the comparison below and is cleared rather than shown again.
    if (step.proposal) step.proposal->revision = step.proposalCurrent ? revision : -1;
    setMixIssues(std::move(step.issues));
    // Flags that were already out of date keep the revision they were scanned at, so they still
    // read as out of date.
    setMixScanRevision(step.issuesCurrent ? revision : step.scanRevision);
    host_.view.setUserDownbeats(std::move(step.downbeats));
    setSelectedIssueID(step.selected);
    if (step.proposal && step.proposal->revision == revision)
        setProposedCut(std::move(step.proposal));
    else
        clearProposedCut();
    // The measured timing jumps are not part of a Step and hold for one revision only, so they
    // cannot come back with it.
    pinnedSteps_.clear();
}

// --- Flags and filters ---

QList<MixIssue> MixCheckSession::filteredMixIssues() const {
    return MixIssueReport::filter(mixIssues(), mixFilterLikelyOnly(), mixFilterNoise(),
                                  hiddenIssueKinds(), selectedIssueID());
}

// Looks only at the noise mark: the likely-only, noise and hidden-kind filters of the list have no
// effect here, unlike in filteredMixIssues.
QList<MixIssue> MixCheckSession::nonNoiseIssues() const {
    QList<MixIssue> open;
    for (const MixIssue& issue : mixIssues())
        if (!issue.noise) open.append(issue);
    return open;
}

QList<MixIssue> MixCheckSession::nonNoiseIssuesOfShownKinds() const {
    QList<MixIssue> shown;
    const auto& hidden = hiddenIssueKinds();
    for (const MixIssue& issue : mixIssues()) {
        if (issue.noise) continue;
        // A selected flag stays although its kind is hidden, so hiding a kind does not take away
        // the flag in use. The noise test comes first, so a selected flag marked as noise is still
        // left out.
        if (hidden.contains(issue.kind) && issue.id != selectedIssueID()) continue;
        shown.append(issue);
    }
    return shown;
}

void MixCheckSession::toggleHiddenIssueKind(MixIssueKind kind) {
    QSet<MixIssueKind> kinds = hiddenIssueKinds();
    // remove reports whether the kind was in the set, so a failed removal means it was shown and
    // must now be hidden.
    if (!kinds.remove(kind)) kinds.insert(kind);
    setHiddenIssueKinds(std::move(kinds));
}

void MixCheckSession::setIssueNoise(const QUuid& issueID, bool noise) {
    const QList<MixIssue>& all = mixIssues();
    const auto index = std::find_if(all.cbegin(), all.cend(),
                                    [&](const MixIssue& issue) { return issue.id == issueID; }) -
                       all.cbegin();
    // A search that finds nothing ends at the list's size. An unknown flag therefore changes
    // nothing and sends no signal.
    if (index == all.size()) return;
    QList<MixIssue> issues = all;
    issues[index].noise = noise;
    setMixIssues(std::move(issues));
    // Taking a noise mark off leaves selection and proposal alone. Setting one drops them only
    // where they belong to this flag; a proposal for another flag stands.
    if (!noise) return;
    if (selectedIssueID() == issueID) setSelectedIssueID(std::nullopt);
    const auto& proposal = proposedCut();
    if (proposal && proposal->issueID == issueID) clearProposedCut();
}

// --- Exports ---

std::optional<QString> MixCheckSession::sourceFileName() const {
    if (!host_.document.sourceURL()) return std::nullopt;
    return QFileInfo(*host_.document.sourceURL()).fileName();
}

std::optional<double> MixCheckSession::sourceDurationSeconds() const {
    const auto& audio = host_.document.audio();
    // The rate check keeps the division below from dividing by zero. As an example, 13,230,000
    // frames at 44,100 Hz give 300.0 seconds.
    if (!audio || audio->sampleRate <= 0) return std::nullopt;
    return static_cast<double>(host_.view.viewport().totalFrames) /
           static_cast<double>(audio->sampleRate);
}

QString MixCheckSession::suggestedFlagsFileName() const {
    const auto& url = host_.document.sourceURL();
    // completeBaseName drops only the last suffix, so "Live.Set.wav" suggests "Live.Set mix
    // check.txt". The .txt ending makes exportFlags choose the text report.
    const QString base = url ? QFileInfo(*url).completeBaseName() : u"morrowdale"_qs;
    return base + u" mix check.txt"_qs;
}

QString MixCheckSession::copyFlagsText(bool onScreenOnly) {
    const QList<MixIssue>& all = mixIssues();
    const QList<MixIssue> issues = onScreenOnly ? filteredMixIssues() : all;
    const QString text =
        MixIssueReport::plainText(issues, sourceFileName(), sourceDurationSeconds());
    // The total is named only when the filters held something back: 12 of 40 flags reads "(of
    // 40)", while a filter that hides nothing gives the plain message.
    if (onScreenOnly && issues.size() != all.size())
        host_.notices.notify(Notice::toast(
            u"Copied the %1 flags on screen (of %2)."_qs.arg(issues.size()).arg(all.size()), false,
            2.0));
    else
        host_.notices.notify(
            Notice::toast(u"Copied %1 flags with timestamps."_qs.arg(issues.size()), false, 2.0));
    return text;
}

Outcome<> MixCheckSession::exportFlags(const QString& destination, bool visibleOnly) {
    // The suffix is compared in lower case, so "flags.JSON" is also written as JSON.
    const bool json = QFileInfo(destination).suffix().toLower() == u"json"_qs;
    const QList<MixIssue>& all = mixIssues();
    QByteArray bytes;
    qsizetype written = 0;
    if (json) {
        // JSON takes the full list whatever visibleOnly says, and its count is that of all flags;
        // only the text report follows the filters.
        MixIssueReport::Document document{sourceFileName(), sourceDurationSeconds(),
                                          QDateTime::currentDateTimeUtc(), all};
        bytes = document.encoded();
        written = all.size();
    } else {
        const QList<MixIssue> issues = visibleOnly ? filteredMixIssues() : all;
        bytes =
            MixIssueReport::plainText(issues, sourceFileName(), sourceDurationSeconds()).toUtf8();
        written = issues.size();
    }
    // The whole file appears at once or not at all: an earlier file stays on failure.
    if (const auto written = writeFileAtomically(destination, bytes, nullptr, 0); !written) {
        // Within this if, written is the outcome of the write and hides the flag count of the same
        // name, which the messages below use again.
        const QString text = u"Export failed: "_qs + written.error().text;
        setMixScanError(text);
        return Outcome<>::failed(text);
    }
    const QString name = QFileInfo(destination).fileName();
    if (json)
        host_.notices.notify(Notice::toast(
            u"Exported all %1 flags (noise tagged) to %2."_qs.arg(written).arg(name), false, 3.0));
    else
        host_.notices.notify(
            Notice::toast(u"Exported %1 flags to %2."_qs.arg(written).arg(name), false, 3.0));
    return Outcome<>::done();
}

} // namespace morrowdale
