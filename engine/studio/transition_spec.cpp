#include "studio/transition_spec.h"

#include <cmath>
#include <cstdio>

namespace quillbarrow::studio {
namespace {

// Given tempos (positive values; 0 or less asks for an estimate) must lie in this range, in BPM.
// Below it a phrase would last minutes and the render hours.
constexpr double kMinTempoBpm = 20.0;
constexpr double kMaxTempoBpm = 1000.0;
// Largest count of phrases any one stretch of the timeline may span.
constexpr double kMaxPhrases = 64.0;
// Largest magnitude of the kill level, in dB: beyond it the linear gain leaves float range.
constexpr double kMaxKillGainDb = 120.0;

std::string invalid(const std::string& field, const std::string& rule) {
    return "Invalid spec: \"" + field + "\" " + rule + ".";
}

} // namespace

std::optional<std::string> specProblem(const TransitionRenderSpec& spec) {
    enum Rule { kFinite, kTempo, kTime, kPhrases, kFrequency, kGain };
    struct Check {
        const char* field; // as the message shows it
        double value;
        Rule rule;
    };
    const Check checks[] = {
        {"bpm", spec.bpm, kTempo},
        {"bShiftSeconds", spec.bShiftSeconds, kFinite},
        {"a.outPhraseStart", spec.a.outPhraseStart, kTime},
        {"a.bpm", spec.a.bpm, kTempo},
        {"b.inPhraseStart", spec.b.inPhraseStart, kTime},
        {"b.bpm", spec.b.bpm, kTempo},
        {"leadPhrases", double(spec.leadPhrases), kPhrases},
        {"aStartSeconds", spec.aStartSeconds, kFinite},
        {"inCurve.phrases", spec.inCurve.phrases, kPhrases},
        {"inCurve.toPercent", spec.inCurve.toPercent, kFinite},
        {"swapAtPhrase", spec.swapAtPhrase, kPhrases},
        {"afterSwap.bPercent", spec.afterSwap.bPercent, kFinite},
        {"afterSwap.aPercent", spec.afterSwap.aPercent, kFinite},
        {"outCurve.phrases", spec.outCurve.phrases, kPhrases},
        {"tailPhrases", double(spec.tailPhrases), kPhrases},
        {"lowKill.freq", spec.lowKill.freq, kFrequency},
        {"lowKill.gainDb", spec.lowKill.gainDb, kGain},
    };
    char range[96];
    for (const auto& [field, v, rule] : checks) {
        if (!std::isfinite(v)) return invalid(field, "must be a finite number");
        switch (rule) {
        case kFinite:
            break;
        case kTempo:
            if (v > 0.0 && (v < kMinTempoBpm || v > kMaxTempoBpm)) {
                std::snprintf(range, sizeof range, "must be 0 or from %g to %g BPM", kMinTempoBpm,
                              kMaxTempoBpm);
                return invalid(field, range);
            }
            break;
        case kTime:
            if (v < 0.0) return invalid(field, "must not be negative");
            break;
        case kPhrases: {
            if (v < 0.0 || v > kMaxPhrases) {
                std::snprintf(range, sizeof range, "must be from 0 to %g phrases", kMaxPhrases);
                return invalid(field, range);
            }
            break;
        }
        case kFrequency:
            if (v <= 0.0) return invalid(field, "must be above 0 Hz");
            break;
        case kGain:
            if (std::fabs(v) > kMaxKillGainDb) {
                std::snprintf(range, sizeof range, "must be from %g to %g dB", -kMaxKillGainDb,
                              kMaxKillGainDb);
                return invalid(field, range);
            }
            break;
        }
    }
    return std::nullopt;
}

} // namespace quillbarrow::studio
