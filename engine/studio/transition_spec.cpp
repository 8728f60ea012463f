#include "studio/transition_spec.h"

#include <cmath>
#include <cstdio>
#include <vector>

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

const nlohmann::json& emptyObject() {
    static const nlohmann::json empty = nlohmann::json::object();
    return empty;
}

// The nested dictionary under `key`, or an empty one when it is missing or not a dictionary.
const nlohmann::json& specDict(const nlohmann::json& dict, const std::string& key) {
    if (!dict.is_object()) return emptyObject();
    const auto it = dict.find(key);
    return it != dict.end() && it->is_object() ? *it : emptyObject();
}

// Truncation towards zero into 32 bits; out-of-range values keep the fallback (specProblem
// refuses them before any render).
int32_t truncatedCount(double value, int32_t fallback) {
    const double t = std::trunc(value);
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return fallback;
    return static_cast<int32_t>(t);
}

std::string invalid(const std::string& field, const std::string& rule) {
    return "Invalid spec: \"" + field + "\" " + rule + ".";
}

} // namespace

double specNumber(const nlohmann::json& dict, const std::string& key, double fallback) {
    if (!dict.is_object()) return fallback;
    const auto it = dict.find(key);
    if (it == dict.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_number()) return it->get<double>();
    return fallback;
}

std::string specString(const nlohmann::json& dict, const std::string& key,
                       const std::string& fallback) {
    if (!dict.is_object()) return fallback;
    const auto it = dict.find(key);
    return it != dict.end() && it->is_string() ? it->get<std::string>() : fallback;
}

TransitionRenderSpec parseTransitionSpec(const nlohmann::json& dict) {
    TransitionRenderSpec s;
    s.bpm = specNumber(dict, "bpm", s.bpm);
    s.keylock = specNumber(dict, "keylock", 1.0) != 0.0;
    s.autoAlign = specNumber(dict, "autoAlign", 1.0) != 0.0;
    s.bShiftSeconds = specNumber(dict, "bShiftSeconds", s.bShiftSeconds);

    const auto& a = specDict(dict, "a");
    s.a.file = specString(a, "file", s.a.file);
    s.a.outPhraseStart = specNumber(a, "outPhraseStart", s.a.outPhraseStart);
    s.a.bpm = specNumber(a, "bpm", s.a.bpm);
    const auto& b = specDict(dict, "b");
    s.b.file = specString(b, "file", s.b.file);
    s.b.inPhraseStart = specNumber(b, "inPhraseStart", s.b.inPhraseStart);
    s.b.bpm = specNumber(b, "bpm", s.b.bpm);

    s.leadPhrases = truncatedCount(specNumber(dict, "leadPhrases", s.leadPhrases), s.leadPhrases);
    s.aStartSeconds = specNumber(dict, "aStartSeconds", s.aStartSeconds);

    const auto& in = specDict(dict, "inCurve");
    s.inCurve.shape = specString(in, "shape", s.inCurve.shape);
    s.inCurve.phrases = specNumber(in, "phrases", s.inCurve.phrases);
    s.inCurve.toPercent = specNumber(in, "toPercent", s.inCurve.toPercent);

    s.swapAtPhrase = specNumber(dict, "swapAtPhrase", s.swapAtPhrase);
    const auto& after = specDict(dict, "afterSwap");
    s.afterSwap.bPercent = specNumber(after, "bPercent", s.afterSwap.bPercent);
    s.afterSwap.aPercent = specNumber(after, "aPercent", s.afterSwap.aPercent);

    const auto& out = specDict(dict, "outCurve");
    s.outCurve.shape = specString(out, "shape", s.outCurve.shape);
    s.outCurve.phrases = specNumber(out, "phrases", s.outCurve.phrases);
    s.outCurve.toPercent = 0.0;

    s.tailPhrases = truncatedCount(specNumber(dict, "tailPhrases", s.tailPhrases), s.tailPhrases);
    const auto& kill = specDict(dict, "lowKill");
    s.lowKill.type = specString(kill, "type", s.lowKill.type);
    s.lowKill.freq = specNumber(kill, "freq", s.lowKill.freq);
    s.lowKill.gainDb = specNumber(kill, "gainDb", s.lowKill.gainDb);
    return s;
}

std::optional<std::string> specProblem(const nlohmann::json& dict) {
    const TransitionRenderSpec defaults;
    struct Field {
        const char* name; // as the message shows it
        const char* dict; // nested dictionary, or nullptr for the top level
        const char* key;
        double fallback;
    };
    enum Rule { kFinite, kTempo, kTime, kPhrases, kWholePhrases, kFrequency, kGain };
    struct Check {
        Field field;
        Rule rule;
    };
    const std::vector<Check> checks = {
        {{"bpm", nullptr, "bpm", defaults.bpm}, kTempo},
        {{"bShiftSeconds", nullptr, "bShiftSeconds", 0.0}, kFinite},
        {{"a.outPhraseStart", "a", "outPhraseStart", 0.0}, kTime},
        {{"a.bpm", "a", "bpm", 0.0}, kTempo},
        {{"b.inPhraseStart", "b", "inPhraseStart", 0.0}, kTime},
        {{"b.bpm", "b", "bpm", 0.0}, kTempo},
        {{"leadPhrases", nullptr, "leadPhrases", double(defaults.leadPhrases)}, kWholePhrases},
        {{"aStartSeconds", nullptr, "aStartSeconds", defaults.aStartSeconds}, kFinite},
        {{"inCurve.phrases", "inCurve", "phrases", defaults.inCurve.phrases}, kPhrases},
        {{"inCurve.toPercent", "inCurve", "toPercent", defaults.inCurve.toPercent}, kFinite},
        {{"swapAtPhrase", nullptr, "swapAtPhrase", defaults.swapAtPhrase}, kPhrases},
        {{"afterSwap.bPercent", "afterSwap", "bPercent", defaults.afterSwap.bPercent}, kFinite},
        {{"afterSwap.aPercent", "afterSwap", "aPercent", defaults.afterSwap.aPercent}, kFinite},
        {{"outCurve.phrases", "outCurve", "phrases", defaults.outCurve.phrases}, kPhrases},
        {{"tailPhrases", nullptr, "tailPhrases", double(defaults.tailPhrases)}, kWholePhrases},
        {{"lowKill.freq", "lowKill", "freq", defaults.lowKill.freq}, kFrequency},
        {{"lowKill.gainDb", "lowKill", "gainDb", defaults.lowKill.gainDb}, kGain},
    };
    char range[96];
    for (const auto& [field, rule] : checks) {
        const auto& source = field.dict ? specDict(dict, field.dict) : dict;
        const double v = specNumber(source, field.key, field.fallback);
        if (!std::isfinite(v)) return invalid(field.name, "must be a finite number");
        switch (rule) {
        case kFinite:
            break;
        case kTempo:
            if (v > 0.0 && (v < kMinTempoBpm || v > kMaxTempoBpm)) {
                std::snprintf(range, sizeof range, "must be 0 or from %g to %g BPM", kMinTempoBpm,
                              kMaxTempoBpm);
                return invalid(field.name, range);
            }
            break;
        case kTime:
            if (v < 0.0) return invalid(field.name, "must not be negative");
            break;
        case kPhrases:
        case kWholePhrases: {
            const double count = rule == kWholePhrases ? std::trunc(v) : v;
            if (count < 0.0 || count > kMaxPhrases) {
                std::snprintf(range, sizeof range, "must be from 0 to %g phrases", kMaxPhrases);
                return invalid(field.name, range);
            }
            break;
        }
        case kFrequency:
            if (v <= 0.0) return invalid(field.name, "must be above 0 Hz");
            break;
        case kGain:
            if (std::fabs(v) > kMaxKillGainDb) {
                std::snprintf(range, sizeof range, "must be from %g to %g dB", -kMaxKillGainDb,
                              kMaxKillGainDb);
                return invalid(field.name, range);
            }
            break;
        }
    }
    return std::nullopt;
}

} // namespace quillbarrow::studio
