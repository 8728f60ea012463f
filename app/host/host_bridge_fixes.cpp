// The bridge's operations for the mix check's fixes, beat grids, transition repair, the
// Transition Studio and the mix scan.
#include "host/host_bridge.h"

#include "host/host_bridge_outcome.h"

namespace morrowdale {

using bridgeoutcome::block;
using bridgeoutcome::converted;
using bridgeoutcome::outcome;

namespace {

// Shared refusal for the three transition calls below when framesAt gives no frames.
const char* const kUnusableTimes = "The match's times do not fit the audio.";

// The host's options hold plain doubles, so an absent hint travels as -1.0. A hint of 0.0 stays
// 0.0 and remains distinct from no hint.
double hintOrNone(const std::optional<double>& hint) {
    return hint.value_or(-1.0);
}

} // namespace

// Converts the four optional hints and copies the rest. matchTransition calls this before it
// queues its work, so the closure holds finished host options and needs nothing from this object.
QBMatchOptions MatchOptions::hostOptions() const {
    QBMatchOptions o;
    o.flexible = flexible;
    o.startHint = hintOrNone(startHint);
    o.endHint = hintOrNone(endHint);
    o.radius = radius;
    o.startClipHint = hintOrNone(startClipHint);
    o.endClipHint = hintOrNone(endClipHint);
    o.clipRadius = clipRadius;
    return o;
}

// A success can still hold an empty optional, so callers check two layers: the Result for the
// host's error, then the optional for a fix. The arguments are captured by value because the
// closure may run after this call has returned.
QFuture<Result<std::optional<TimingJumpFix>>>
HostBridge::locateTimingJump(double fromSeconds, double toSeconds, double bpmHint) {
    return run(Lane::interactive, [=](QBHost& host) {
        return converted(host.locateTimingJumpFrom(fromSeconds, toSeconds, bpmHint),
                         toTimingJumpFix);
    });
}

QFuture<Result<std::optional<QBLoopCut>>>
HostBridge::refineLoopCut(double atSeconds, double periodSeconds, int64_t repeats) {
    return run(Lane::interactive, [=](QBHost& host) {
        return converted(host.refineLoopCutAt(atSeconds, periodSeconds, repeats), usableLoopCut);
    });
}

// Uses the background lane, unlike measureSpliceOut, yet both pass the host's answer through
// usableSpliceCut and so accept a cut by the same rule.
QFuture<Result<std::optional<QBSpliceCut>>> HostBridge::findSpliceCut(int64_t from, int64_t to,
                                                                      double bpmHint) {
    return run(Lane::background, [=](QBHost& host) {
        return converted(host.findSpliceCutFrom(from, to, bpmHint), usableSpliceCut);
    });
}

QFuture<Result<std::optional<QBSpliceCut>>> HostBridge::measureSpliceOut(int64_t out, int64_t in,
                                                                         double bpm) {
    return run(Lane::interactive, [=](QBHost& host) {
        return converted(host.measureSpliceOut(out, in, bpm), usableSpliceCut);
    });
}

QFuture<Result<void>> HostBridge::cutWithCrossfade(int64_t from, int64_t to, int64_t fadeFrames) {
    return run(Lane::interactive, [=](QBHost& host) {
        return outcome(host.cutWithCrossfadeFrom(from, to, fadeFrames));
    });
}

// Takes the same from, to and fadeFrames as cutWithCrossfade; pass equal values to both if the
// preview is to stand for the cut. The host's data is moved into a shared read-only object, not
// copied.
QFuture<Result<ByteBlock>> HostBridge::previewCut(int64_t from, int64_t to, int64_t fadeFrames,
                                                  int64_t contextFrames) {
    return run(Lane::interactive, [=](QBHost& host) {
        return block(host.previewCutFrom(from, to, fadeFrames, contextFrames));
    });
}

QFuture<Result<void>> HostBridge::trimEdge(int64_t from, int64_t to, int64_t edgeFadeFrames) {
    return run(Lane::interactive,
               [=](QBHost& host) { return outcome(host.trimEdgeFrom(from, to, edgeFadeFrames)); });
}

QFuture<Result<ByteBlock>> HostBridge::previewTrim(int64_t from, int64_t to, int64_t edgeFadeFrames,
                                                   int64_t contextFrames) {
    return run(Lane::interactive, [=](QBHost& host) {
        return block(host.previewTrimFrom(from, to, edgeFadeFrames, contextFrames));
    });
}

// All four arguments are int64_t, so the compiler cannot catch a swapped pair; keep their order
// the same here, in the host call and in previewInsert.
QFuture<Result<void>> HostBridge::insertRepeat(int64_t at, int64_t sourceStart, int64_t frames,
                                               int64_t fadeFrames) {
    return run(Lane::interactive, [=](QBHost& host) {
        return outcome(host.insertRepeatAt(at, sourceStart, frames, fadeFrames));
    });
}

QFuture<Result<ByteBlock>> HostBridge::previewInsert(int64_t at, int64_t sourceStart,
                                                     int64_t frames, int64_t fadeFrames,
                                                     int64_t contextFrames) {
    return run(Lane::interactive, [=](QBHost& host) {
        return block(host.previewInsertAt(at, sourceStart, frames, fadeFrames, contextFrames));
    });
}

// The list is moved into the closure, which owns it until the call is done. The future carries no
// Result, so it signals completion but no error.
QFuture<void> HostBridge::retainRepairs(std::vector<int64_t> repairIDs) {
    return run(Lane::interactive,
               [ids = std::move(repairIDs)](QBHost& host) { host.retainRepairs(ids); });
}

QFuture<Result<TransitionMatch>> HostBridge::matchTransition(const QString& recordingURL,
                                                             bool tempoMatch, bool pitchMatch,
                                                             MatchOptions options) {
    // recordingURL is a reference to the caller's string, so its UTF-8 copy is made now, while the
    // string surely exists; the closure must use url and not recordingURL.
    return run(Lane::background, [=, url = recordingURL.toStdString(),
                                  hostOptions = options.hostOptions()](QBHost& host) {
        return converted(host.matchTransitionURL(url, tempoMatch, pitchMatch, hostOptions),
                         TransitionMatch::fromHost);
    });
}

QFuture<Result<RecordingPeaks>> HostBridge::recordingPeaks(const QString& recordingURL,
                                                           int64_t buckets) {
    // Has to come before the cast to uint64_t below, where -1 would turn into 18446744073709551615
    // buckets. Zero passes this test and goes on to the host.
    if (buckets < 0)
        return ready(Result<RecordingPeaks>(invalidArgument("bucketCount out of range")));
    return run(Lane::background, [=, url = recordingURL.toStdString()](QBHost& host) {
        return converted(host.recordingPeaksAtURL(url, static_cast<uint64_t>(buckets)),
                         RecordingPeaks::fromHost);
    });
}

QFuture<Result<void>> HostBridge::replaceTransition(const TransitionMatch& match,
                                                    int64_t sampleRate, double fadeSeconds,
                                                    double gainDb) {
    // Seconds become frames before anything is queued, so times that do not fit never reach the
    // host. The closure copies the frames and the repairID, so match need not outlive this call.
    const auto frames = match.framesAt(sampleRate, fadeSeconds);
    if (!frames) return ready(Result<void>(invalidArgument(kUnusableTimes)));
    return run(Lane::interactive, [f = *frames, gainDb, id = match.repairID](QBHost& host) {
        return outcome(host.replaceTransitionFrom(f.mixFrom, f.mixTo, f.clipStart, f.clipEnd,
                                                  f.fade, gainDb, id));
    });
}

QFuture<Result<ByteBlock>> HostBridge::previewTransition(const TransitionMatch& match,
                                                         int64_t sampleRate, bool ending,
                                                         double fadeSeconds, double gainDb) {
    // The same conversion as in replaceTransition, so an equal match, sampleRate and fadeSeconds
    // give the preview the frames that the replacement will use.
    const auto frames = match.framesAt(sampleRate, fadeSeconds);
    if (!frames) return ready(Result<ByteBlock>(invalidArgument(kUnusableTimes)));
    return run(Lane::interactive, [f = *frames, gainDb, ending, id = match.repairID](QBHost& host) {
        return block(host.previewTransitionFrom(f.mixFrom, f.mixTo, f.clipStart, f.clipEnd, f.fade,
                                                gainDb, ending, id));
    });
}

QFuture<Result<ByteBlock>> HostBridge::transitionWindow(int64_t sampleRate, int64_t repairID,
                                                        double startSeconds, double endSeconds,
                                                        double gainDb) {
    // A TransitionMatch is filled just enough to borrow framesAt: the mix times are set, the rest
    // keeps its defaults and the fade is zero. Only mixFrom and mixTo are read from the result,
    // but framesAt must go on accepting those defaults.
    TransitionMatch window;
    window.mixStart = startSeconds;
    window.mixEnd = endSeconds;
    const auto frames = window.framesAt(sampleRate, 0.0);
    if (!frames) return ready(Result<ByteBlock>(invalidArgument(kUnusableTimes)));
    return run(Lane::interactive, [=, f = *frames](QBHost& host) {
        return block(host.transitionWindowFrom(f.mixFrom, f.mixTo, repairID, gainDb));
    });
}

QFuture<void> HostBridge::discardRepair(int64_t repairID) {
    return run(Lane::interactive, [repairID](QBHost& host) { host.discardRepair(repairID); });
}

// converted hands over the answer as a modifiable lvalue, which lets the lambda move it out; with
// a const parameter std::move would copy instead.
QFuture<Result<QBTrackAnalysis>> HostBridge::analyzeTrack(const QString& trackURL) {
    return run(Lane::background, [url = trackURL.toStdString()](QBHost& host) {
        return converted(host.analyzeTrackAtURL(url),
                         [](QBTrackAnalysis& answer) { return std::move(answer); });
    });
}

QFuture<Result<LoudnessReading>> HostBridge::measureFile(const QString& fileURL) {
    return run(Lane::background, [url = fileURL.toStdString()](QBHost& host) {
        return converted(host.measureFileAtURL(url), [](const QBLoudnessReading& r) {
            return LoudnessReading{r.lufsIntegrated, r.truePeakDbtp};
        });
    });
}

QFuture<Result<QBRenderedTransition>>
HostBridge::renderTransition(QBTransitionSpec spec, const QString& destinationURL, bool finer) {
    return run(Lane::background,
               [spec = std::move(spec), url = destinationURL.toStdString(), finer](QBHost& host) {
                   return converted(host.renderTransition(spec, url, finer),
                                    [](QBRenderedTransition& answer) { return std::move(answer); });
               });
}

QFuture<Result<QList<MixIssue>>> HostBridge::scanMixProblems(ScanProgress progress) {
    return run(Lane::background, [progress = std::move(progress)](QBHost& host) {
        // An empty callback cannot be called, so it selects the plain scan. Both paths end in
        // mixIssuesFromFindings and build the list alike.
        if (!progress) return converted(host.scanMixProblems(), mixIssuesFromFindings);
        return converted(host.scanMixProblemsWithProgress(
                             [&progress](double fraction, const std::string& stage) {
                                 // Refers to the progress held by the enclosing closure, so this
                                 // lambda is valid only while that closure exists.
                                 progress(fraction, QString::fromStdString(stage));
                             }),
                         mixIssuesFromFindings);
    });
}

} // namespace morrowdale
