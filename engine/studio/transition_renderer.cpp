#include "studio/transition_renderer.h"

#include "analysis/tempo_estimation.h"
#include "files/wav_writer.h"
#include "model/audio_graph.h"
#include "model/resample.h"
#include "studio/render_core.h"
#include "studio/tempo_match.h"
#include "studio/timeline.h"
#include "studio/transition_spec.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>
#include <tuple>

namespace quillbarrow::studio {
namespace {

// Longest transition rendered, in seconds of output.
constexpr double kMaxRenderSeconds = 3600.0;
constexpr const char* kNothingToRender = "Nothing to render — check the spec.";
// A deck whose tempo is this close to the transition's plays as it is, unstretched: the most it
// may drift against the other deck while both are heard, in seconds. Two kicks this far apart
// still sound as one (they start to flam near 10 ms), and the stretcher's own timing wanders by
// more; the pitch moves by far less than anyone hears. Tempos rounded for display (the
// transition's to hundredths of a BPM, a deck's analysed tempo kept in full) differ by this
// little and would otherwise cost a full stretch of the deck.
constexpr double kMaxUnstretchedDriftSeconds = 0.001;
// A deck may end this close before the transition is done with it without a word (rounding).
constexpr double kShortfallToleranceSeconds = 0.05;

// A loaded track: its channels, rate and mono analysis buffer.
struct Track {
    AudioGraph graph;
    bool loaded = false;
    std::string message;
};

void loadTrack(Track& track, const std::string& path) {
    try {
        const Expected<void> loaded = track.graph.loadFromFile(path);
        track.loaded = loaded.has_value();
        track.message = loaded.message();
    } catch (const std::exception& e) {
        track.loaded = false;
        track.message = e.what();
    }
}

// Runs `second` on a worker thread while `first` runs on this one, and waits for both; one
// after the other when no thread can be started. Neither may throw.
template <typename First, typename Second> void runSideBySide(First&& first, Second&& second) {
    std::thread worker;
    try {
        worker = std::thread(second);
    } catch (const std::exception&) {
    }
    first();
    if (worker.joinable())
        worker.join();
    else
        second();
}

// Damaged samples (NaN, infinity) would poison the crossover filters for the rest of the render;
// they are played as silence.
void silenceNonFinite(PlanarChannels& channels) {
    for (auto& ch : channels)
        for (float& x : ch)
            if (!std::isfinite(x)) x = 0.0f;
}

double estimatedTempo(const AudioGraph& graph) {
    return tempo::estimate(graph.monoAnalysisBuffer()).bpm;
}

std::string invalid(const char* field, const std::string& rule) {
    return std::string("Invalid spec: \"") + field + "\" " + rule + ".";
}

// What a transition asks of these decks that cannot be rendered: a phrase point past the end of its
// track, a kill frequency at or above Nyquist, or a transition longer than kMaxRenderSeconds
// (blamed on the stretch of the timeline that contributes most).
std::optional<std::string> deckProblem(const TransitionRenderSpec& spec, uint32_t rate,
                                       double secondsA, double secondsB, double aOut) {
    char text[160];
    if (spec.a.outPhraseStart > secondsA) {
        std::snprintf(text, sizeof text, "lies past the end of track A (%.1f s)", secondsA);
        return invalid("a.outPhraseStart", text);
    }
    if (spec.b.inPhraseStart > secondsB) {
        std::snprintf(text, sizeof text, "lies past the end of track B (%.1f s)", secondsB);
        return invalid("b.inPhraseStart", text);
    }
    if (spec.lowKill.freq >= rate / 2.0) {
        std::snprintf(text, sizeof text, "must be below half the sample rate (%.0f Hz)",
                      rate / 2.0);
        return invalid("lowKill.freq", text);
    }
    const Timeline t = makeTimeline(spec, aOut);
    if (t.end <= kMaxRenderSeconds) return std::nullopt;
    struct Part {
        const char* field;
        double seconds;
    };
    const Part parts[] = {
        {spec.aStartSeconds >= 0.0 ? "aStartSeconds" : "leadPhrases", t.bEnter},
        {"swapAtPhrase", t.swap - t.bEnter},
        {"outCurve.phrases", t.aEnd - t.aOutStart},
        {"tailPhrases", t.end - t.aEnd},
    };
    const Part* largest = &parts[0];
    for (const auto& p : parts)
        if (p.seconds > largest->seconds) largest = &p;
    std::snprintf(text, sizeof text,
                  "Invalid spec: the transition would last %.0f minutes, more than %.0f; lower "
                  "\"%s\".",
                  t.end / 60.0, kMaxRenderSeconds / 60.0, largest->field);
    return std::string(text);
}

// A deck the transition plays past its end: it goes silent there. Names the first such deck with
// how much of it the transition needs and how much it has, in seconds of the track.
std::optional<std::string> deckShortfall(const TransitionRenderSpec& spec, double aOut, double bIn,
                                         double speedA, double speedB, double secondsA,
                                         double secondsB) {
    const Timeline t = makeTimeline(spec, aOut);
    const double neededA = (t.aSourceStart + t.aEnd) * speedA;
    const double neededB = (bIn - spec.bShiftSeconds + (t.end - t.bEnter)) * speedB;
    char text[200];
    for (const auto& [name, needed, has] :
         {std::tuple{"A", neededA, secondsA}, std::tuple{"B", neededB, secondsB}}) {
        if (needed <= has + kShortfallToleranceSeconds) continue;
        std::snprintf(text, sizeof text,
                      "The transition needs %.1f s of track %s, which has %.1f s: its last "
                      "%.1f s are silent.",
                      needed, name, has, needed - has);
        return std::string(text);
    }
    return std::nullopt;
}

RenderedTransition renderedRecord(const RenderResult& r, double speedA, double speedB, double bpm,
                                  const std::string& path) {
    RenderedTransition out;
    out.bEnter = r.bEnter;
    out.swap = r.swap;
    out.aOutStart = r.aOutStart;
    out.aEnd = r.aEnd;
    out.end = r.end;
    out.alignmentMs = r.alignmentMs;
    out.peakDb = r.peakDb;
    out.guardGainDb = r.guardGainDb;
    out.speedA = speedA;
    out.speedB = speedB;
    out.bpm = bpm;
    out.sampleRate = r.sampleRate;
    out.path = path;
    return out;
}

// `speed`, or exactly 1 when playing the deck unchanged drifts by no more than
// kMaxUnstretchedDriftSeconds over `overlapSeconds` of both decks heard together.
double playedSpeed(double speed, double overlapSeconds) {
    return std::fabs(speed - 1.0) * std::max(overlapSeconds, 0.0) <= kMaxUnstretchedDriftSeconds
               ? 1.0
               : speed;
}

} // namespace

Expected<RenderedTransition> renderTransition(const TransitionRenderSpec& requested,
                                              const std::string& path, StretchScope scope,
                                              StretchEngine engine) {
    constexpr ErrorCode TrackUnreadable = ErrorCode::decodeFailed;
    constexpr ErrorCode WriteFailed = ErrorCode::exportFailed;
    constexpr ErrorCode Refused = ErrorCode::invalidArgument;
    auto refuse = [](ErrorCode code, std::string message) {
        return failure(code, std::move(message));
    };
    if (auto problem = specProblem(requested)) return refuse(Refused, *problem);
    TransitionRenderSpec spec = requested;
    spec.outCurve.toPercent = 0.0;

    Track a, b;
    runSideBySide([&] { loadTrack(a, spec.a.file); }, [&] { loadTrack(b, spec.b.file); });
    if (!a.loaded) return refuse(TrackUnreadable, "Track A: " + a.message);
    if (!b.loaded) return refuse(TrackUnreadable, "Track B: " + b.message);

    const uint32_t rate = a.graph.sampleRate;
    if (spec.a.bpm <= 0.0) spec.a.bpm = estimatedTempo(a.graph);
    if (spec.b.bpm <= 0.0) spec.b.bpm = estimatedTempo(b.graph);
    PlanarChannels deckA = std::move(a.graph.channels);
    PlanarChannels deckB = std::move(b.graph.channels);
    if (b.graph.sampleRate != rate) {
        Expected<PlanarChannels> converted = resamplePCM(deckB, b.graph.sampleRate, rate);
        if (!converted) return refuse(Refused, converted.error().message);
        deckB = std::move(*converted);
        if (deckB.empty()) return refuse(Refused, "");
    }
    silenceNonFinite(deckA);
    silenceNonFinite(deckB);

    if (spec.bpm <= 0.0) spec.bpm = spec.a.bpm;
    if (spec.a.bpm <= 0.0 || spec.b.bpm <= 0.0 || spec.bpm <= 0.0)
        return refuse(Refused, "Could not find a tempo for both tracks; set the BPMs.");

    if (deckA.empty() || deckA.front().empty() || deckB.empty() || deckB.front().empty())
        return refuse(Refused, kNothingToRender);

    // The decks are heard together from B's entry until A has faded out; that span does not
    // depend on where A's out phrase lies.
    const Timeline heard = makeTimeline(spec, 0.0);
    const double overlap = heard.aEnd - heard.bEnter;
    const double speedA = playedSpeed(spec.bpm / spec.a.bpm, overlap);
    const double speedB = playedSpeed(spec.bpm / spec.b.bpm, overlap);
    const double aOut = spec.a.outPhraseStart / speedA;
    const double bIn = spec.b.inPhraseStart / speedB;
    const double secondsA = double(deckA.front().size()) / rate;
    const double secondsB = double(deckB.front().size()) / rate;
    if (auto problem = deckProblem(spec, rate, secondsA, secondsB, aOut))
        return refuse(Refused, *problem);

    // Tempo-match the two decks side by side.
    const TempoMatch matchA{speedA, spec.keylock, engine}, matchB{speedB, spec.keylock, engine};
    const std::optional<std::string> shortfall =
        deckShortfall(spec, aOut, bIn, speedA, speedB, secondsA, secondsB);
    DeckRanges ranges = framesRead(spec, rate, aOut, bIn);
    if (scope == StretchScope::WholeDecks) {
        ranges.a = {0, tempoMatchedFrames(int64_t(deckA.front().size()), rate, matchA)};
        ranges.b = {0, tempoMatchedFrames(int64_t(deckB.front().size()), rate, matchB)};
    }
    std::optional<Expected<DeckWindow>> preparedA, preparedB;
    runSideBySide([&] { preparedA = tempoMatchWindow(deckA, rate, matchA, ranges.a); },
                  [&] { preparedB = tempoMatchWindow(deckB, rate, matchB, ranges.b); });
    if (!*preparedA) return refuse(Refused, "Tempo-matching A: " + preparedA->error().message);
    if (!*preparedB) return refuse(Refused, "Tempo-matching B: " + preparedB->error().message);
    deckA = PlanarChannels{};
    deckB = PlanarChannels{};

    RenderResult mix =
        renderCore(spec, (*preparedA)->view(), (*preparedB)->view(), rate, aOut, bIn);
    if (mix.channels.empty()) return refuse(Refused, kNothingToRender);

    preparedA.reset();
    preparedB.reset();
    AudioGraph output;
    output.sampleRate = rate;
    output.channels = std::move(mix.channels);
    if (auto written = wav::writeWAV(output, path, wav::BitDepth::Int24, wav::ChannelMode::Stereo,
                                     {}, 0, 0, 0, nullptr);
        !written)
        return refuse(WriteFailed, written.error().message);
    RenderedTransition result = renderedRecord(mix, speedA, speedB, spec.bpm, path);
    if (shortfall) result.warning = *shortfall;
    return result;
}

} // namespace quillbarrow::studio
