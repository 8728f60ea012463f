// The bridge's operations for the mix check's fixes, beat grids, transition repair, the
// Transition Studio and the mix scan.
#include "core/host_bridge.h"

#include "core/host_bridge_outcome.h"
#include "core/int64_cast.h"

#include <cmath>
#include <limits>

namespace morrowdale {

using bridgeoutcome::block;
using bridgeoutcome::converted;
using bridgeoutcome::outcome;

namespace {

// seconds × rate to the nearest frame, or none when the product is not finite or does not fit a
// 64-bit frame number.
std::optional<int64_t> checkedFrame(double seconds, int64_t sampleRate) {
    // Rounds to the nearest frame, halves away from zero: 0.00001 s at 44100 is 0.441 and gives
    // frame 0, 0.00002 s is 0.882 and gives frame 1.
    const double frames = std::round(seconds * static_cast<double>(sampleRate));
    // Converting a double outside the 64-bit range is undefined behaviour, so the test precedes
    // the cast. The bound 9.2e18 lies just under 2^63, about 9.223e18. The sign is not tested:
    // negative times give negative frames.
    if (!std::isfinite(frames) || std::abs(frames) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(frames);
}

// The frames a match splices at `sampleRate`: mix from, mix to, clip start, clip end, and the
// fade truncated toward zero.
struct MatchFrames {
    int64_t from = 0, to = 0, clipStart = 0, clipEnd = 0, fade = 0;
};

// All or nothing: one unusable time or fade rejects the whole match, so callers never see a partly
// filled `MatchFrames`. At 48000, a `mixStart` of 10.5 s becomes frame 504000.
std::optional<MatchFrames> matchFrames(const TransitionMatch& m, int64_t sampleRate,
                                       double fadeSeconds) {
    const auto from = checkedFrame(m.mixStart, sampleRate);
    const auto to = checkedFrame(m.mixEnd, sampleRate);
    const auto clipStart = checkedFrame(m.clipStart, sampleRate);
    const auto clipEnd = checkedFrame(m.clipEnd, sampleRate);
    // Kept apart from `checkedFrame` because the fade is truncated, not rounded: 0.00999 s at
    // 48000 is 479.52 frames and becomes 479, where rounding would give 480. The range test below
    // therefore repeats the same bound for it.
    const double fade = fadeSeconds * static_cast<double>(sampleRate);
    if (!from || !to || !clipStart || !clipEnd || !std::isfinite(fade) || std::abs(fade) >= 9.2e18)
        return std::nullopt;
    return MatchFrames{*from, *to, *clipStart, *clipEnd, static_cast<int64_t>(fade)};
}

const char* const kUnusableTimes = "The match's times do not fit the audio.";

// The options dictionary carries a number under every hint key, so a missing hint travels as −1. A
// real hint of −1 could not be told apart from none.
double hintOrNone(const std::optional<double>& hint) {
    return hint.value_or(-1.0);
}

} // namespace

QFuture<Result<std::optional<TimingJumpFix>>>
HostBridge::locateTimingJump(double fromSeconds, double toSeconds, double bpmHint) {
    // `[=]` copies the three numbers. The body names no member, so `this` is not captured and the
    // work stays independent of the bridge, as `run` demands. The other operations here follow the
    // same pattern, and keep their `QBError` local to the worker.
    return run(Lane::interactive, [=](QBHost& host) {
        QBError e;
        return converted(host.locateTimingJumpFrom(fromSeconds, toSeconds, bpmHint, &e), e,
                         toTimingJumpFix);
    });
}

// The optional inside the result keeps "no cut found" apart from an engine error, so callers have
// to test both levels.
QFuture<Result<std::optional<LoopCutFix>>>
HostBridge::refineLoopCut(double atSeconds, double periodSeconds, int64_t repeats) {
    return run(Lane::interactive, [=](QBHost& host) {
        QBError e;
        return converted(host.refineLoopCutAt(atSeconds, periodSeconds, repeats, &e), e,
                         toLoopCutFix);
    });
}

// Queued on the background lane, unlike `measureSpliceOut`, so a long search does not take a
// worker from the interactive calls.
QFuture<Result<std::optional<SpliceCut>>> HostBridge::findSpliceCut(int64_t from, int64_t to,
                                                                    double bpmHint) {
    return run(Lane::background, [=](QBHost& host) {
        QBError e;
        return converted(host.findSpliceCutFrom(from, to, bpmHint, &e), e, toSpliceCut);
    });
}

// Takes a given pair of frames instead of a range to search. The answer goes through the same
// converter as that of `findSpliceCut`, so callers can treat both alike.
QFuture<Result<std::optional<SpliceCut>>> HostBridge::measureSpliceOut(int64_t out, int64_t in,
                                                                       double bpm) {
    return run(Lane::interactive, [=](QBHost& host) {
        QBError e;
        return converted(host.measureSpliceOut(out, in, bpm, &e), e, toSpliceCut);
    });
}

// The host's answer carries no data, so `outcome` reduces it to success or the error.
QFuture<Result<void>> HostBridge::cutWithCrossfade(int64_t from, int64_t to, int64_t fadeFrames) {
    return run(Lane::interactive, [=](QBHost& host) {
        QBError e;
        return outcome(host.cutWithCrossfadeFrom(from, to, fadeFrames, &e), e);
    });
}

// Takes the same first three values as `cutWithCrossfade`; pass identical ones to hear the cut
// that would be made. `contextFrames` exists for the preview alone.
QFuture<Result<ByteBlock>> HostBridge::previewCut(int64_t from, int64_t to, int64_t fadeFrames,
                                                  int64_t contextFrames) {
    return run(Lane::interactive, [=](QBHost& host) {
        QBError e;
        return block(host.previewCutFrom(from, to, fadeFrames, contextFrames, &e), e);
    });
}

QFuture<Result<void>> HostBridge::trimEdge(int64_t from, int64_t to, int64_t edgeFadeFrames) {
    return run(Lane::interactive, [=](QBHost& host) {
        QBError e;
        return outcome(host.trimEdgeFrom(from, to, edgeFadeFrames, &e), e);
    });
}

// Pairs with `trimEdge` in the same way: equal range and fade, plus the context.
QFuture<Result<ByteBlock>> HostBridge::previewTrim(int64_t from, int64_t to, int64_t edgeFadeFrames,
                                                   int64_t contextFrames) {
    return run(Lane::interactive, [=](QBHost& host) {
        QBError e;
        return block(host.previewTrimFrom(from, to, edgeFadeFrames, contextFrames, &e), e);
    });
}

QFuture<Result<void>> HostBridge::insertRepeat(int64_t at, int64_t sourceStart, int64_t frames,
                                               int64_t fadeFrames) {
    return run(Lane::interactive, [=](QBHost& host) {
        QBError e;
        return outcome(host.insertRepeatAt(at, sourceStart, frames, fadeFrames, &e), e);
    });
}

// Pairs with `insertRepeat`: the first four values have to match for the preview to stand for the
// edit.
QFuture<Result<ByteBlock>> HostBridge::previewInsert(int64_t at, int64_t sourceStart,
                                                     int64_t frames, int64_t fadeFrames,
                                                     int64_t contextFrames) {
    return run(Lane::interactive, [=](QBHost& host) {
        QBError e;
        return block(host.previewInsertAt(at, sourceStart, frames, fadeFrames, contextFrames, &e),
                     e);
    });
}

// The list is moved into the work, so the caller's vector need not stay alive. The future carries
// no `Result`: it tells when the call is over, not whether it achieved anything.
QFuture<void> HostBridge::retainRepairs(std::vector<int64_t> repairIDs) {
    return run(Lane::interactive,
               [ids = std::move(repairIDs)](QBHost& host) { host.retainRepairs(ids); });
}

QFuture<Result<TransitionMatch>> HostBridge::matchTransition(const QString& recordingURL,
                                                             bool tempoMatch, bool pitchMatch,
                                                             MatchOptions options) {
    // Built before the work is queued, so the worker gets its own copy of the options. Every key
    // is present even when a hint is not set.
    const nlohmann::json dictionary{{"flexible", options.flexible},
                                    {"startHint", hintOrNone(options.startHint)},
                                    {"endHint", hintOrNone(options.endHint)},
                                    {"radius", options.radius},
                                    {"startClipHint", hintOrNone(options.startClipHint)},
                                    {"endClipHint", hintOrNone(options.endClipHint)},
                                    {"clipRadius", options.clipRadius}};
    // The reference `recordingURL` may be gone by the time the worker runs, so the string is
    // converted to its own UTF-8 copy here, on the caller's thread.
    return run(Lane::background, [=, url = recordingURL.toStdString()](QBHost& host) {
        QBError e;
        return converted(host.matchTransitionURL(url, tempoMatch, pitchMatch, dictionary, &e), e,
                         TransitionMatch::fromHostDictionary);
    });
}

QFuture<Result<RecordingPeaks>> HostBridge::recordingPeaks(const QString& recordingURL,
                                                           int64_t buckets) {
    // Refused before the cast to unsigned, which would turn −1 into 18446744073709551615 buckets.
    // The caller still gets a future, already finished, and nothing is queued. Zero passes on to
    // the host.
    if (buckets < 0)
        return ready(Result<RecordingPeaks>(invalidArgument("bucketCount out of range")));
    return run(Lane::background, [=, url = recordingURL.toStdString()](QBHost& host) {
        QBError e;
        return converted(host.recordingPeaksAtURL(url, static_cast<uint64_t>(buckets), &e), e,
                         [](const nlohmann::json& answer) {
                             RecordingPeaks result;
                             const auto peaks = answer.find("peaks");
                             if (peaks != answer.end() && peaks->is_array()) {
                                 for (const auto& v : *peaks) {
                                     // One entry that is not a number discards all peaks, since
                                     // skipping it would shift the later ones: [0.1, null, 0.3]
                                     // gives an empty list. The duration is still read afterwards.
                                     if (!v.is_number()) {
                                         result.peaks.clear();
                                         break;
                                     }
                                     result.peaks.append(v.get<float>());
                                 }
                             }
                             // A missing or non-numeric duration leaves the default in
                             // `RecordingPeaks` and is not reported as an error.
                             const auto duration = answer.find("durationSeconds");
                             if (duration != answer.end() && duration->is_number())
                                 result.durationSeconds = duration->get<double>();
                             return result;
                         });
    });
}

QFuture<Result<void>> HostBridge::replaceTransition(const TransitionMatch& match,
                                                    int64_t sampleRate, double fadeSeconds,
                                                    double gainDb) {
    // Converted on the caller's thread, so unusable times are answered at once without reaching
    // the host. The work then holds plain frames and the repair's id, and `match` may go away.
    const auto frames = matchFrames(match, sampleRate, fadeSeconds);
    if (!frames) return ready(Result<void>(invalidArgument(kUnusableTimes)));
    return run(Lane::interactive, [f = *frames, gainDb, id = match.repairID](QBHost& host) {
        QBError e;
        return outcome(host.replaceTransitionFrom(f.from, f.to, f.clipStart, f.clipEnd, f.fade,
                                                  gainDb, id, &e),
                       e);
    });
}

QFuture<Result<ByteBlock>> HostBridge::previewTransition(const TransitionMatch& match,
                                                         int64_t sampleRate, bool ending,
                                                         double fadeSeconds, double gainDb) {
    // Uses the same conversion as `replaceTransition`, so equal arguments give the same frames in
    // the preview and in the splice.
    const auto frames = matchFrames(match, sampleRate, fadeSeconds);
    if (!frames) return ready(Result<ByteBlock>(invalidArgument(kUnusableTimes)));
    return run(Lane::interactive, [f = *frames, gainDb, ending, id = match.repairID](QBHost& host) {
        QBError e;
        return block(host.previewTransitionFrom(f.from, f.to, f.clipStart, f.clipEnd, f.fade,
                                                gainDb, ending, id, &e),
                     e);
    });
}

QFuture<Result<ByteBlock>> HostBridge::transitionWindow(int64_t sampleRate, int64_t repairID,
                                                        double startSeconds, double endSeconds,
                                                        double gainDb) {
    const auto from = checkedFrame(startSeconds, sampleRate);
    const auto to = checkedFrame(endSeconds, sampleRate);
    if (!from || !to) return ready(Result<ByteBlock>(invalidArgument(kUnusableTimes)));
    // The init-captures replace the optionals of the same name with their values, so `from` and
    // `to` are plain frame numbers inside the work. Their order is not compared here.
    return run(Lane::interactive, [=, from = *from, to = *to](QBHost& host) {
        QBError e;
        return block(host.transitionWindowFrom(from, to, repairID, gainDb, &e), e);
    });
}

// Like `retainRepairs`, reports completion without an error.
QFuture<void> HostBridge::discardRepair(int64_t repairID) {
    return run(Lane::interactive, [repairID](QBHost& host) { host.discardRepair(repairID); });
}

QFuture<Result<nlohmann::json>> HostBridge::analyzeTrack(const QString& trackURL) {
    return run(Lane::background, [url = trackURL.toStdString()](QBHost& host) {
        QBError e;
        // The identity converter hands the engine's JSON on unchanged, so its keys and types are
        // for the caller to check.
        return converted(host.analyzeTrackAtURL(url, &e), e,
                         [](const nlohmann::json& answer) { return answer; });
    });
}

QFuture<Result<nlohmann::json>> HostBridge::renderTransition(nlohmann::json spec,
                                                             const QString& destinationURL) {
    // `spec` is taken by value and moved into the work, so a large description is not copied again
    // here.
    return run(Lane::background,
               [spec = std::move(spec), url = destinationURL.toStdString()](QBHost& host) {
                   QBError e;
                   return converted(host.renderTransition(spec, url, &e), e,
                                    [](const nlohmann::json& answer) { return answer; });
               });
}

QFuture<Result<QList<MixIssue>>> HostBridge::scanMixProblems(ScanProgress progress) {
    return run(Lane::background, [progress = std::move(progress)](QBHost& host) {
        QBError e;
        std::optional<nlohmann::json> findings;
        // An empty `ScanProgress` would throw when called, so that case uses the host call without
        // a callback.
        if (progress) {
            // The callback borrows `progress` from the work's closure, which lasts until the host
            // call returns. It runs on whatever thread the host reports from; nothing here moves
            // it to the GUI thread.
            findings = host.scanMixProblemsWithProgress(
                [&progress](double fraction, const std::string& stage) {
                    progress(fraction, QString::fromStdString(stage));
                },
                &e);
        } else {
            findings = host.scanMixProblems(&e);
        }
        return converted(std::move(findings), e, [](const nlohmann::json& answer) {
            QList<MixIssue> issues;
            // An answer that is not an array gives an empty list, which looks the same as a scan
            // without findings.
            if (!answer.is_array()) return issues;
            issues.reserve(static_cast<qsizetype>(answer.size()));
            // Findings that `MixIssue::fromFinding` turns down are skipped, so three findings with
            // one rejected give two issues. The reserved size is an upper bound.
            for (const auto& finding : answer)
                if (auto issue = MixIssue::fromFinding(finding)) issues.append(std::move(*issue));
            return issues;
        });
    });
}

} // namespace morrowdale
