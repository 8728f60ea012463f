// The two single-band filter tools: a rumble high-pass and one peaking band.
#include "tools/biquad.h"
#include "tools/kernels.h"

namespace quillbarrow::tools {

namespace {
constexpr double kHighPassFreqHz = 30.0;
constexpr double kHighPassQ = 0.707;
constexpr double kEqFreqHz = 1000.0;
constexpr double kEqQ = 1.0;
constexpr double kEqGainDb = -3.0;
} // namespace

bool applyHighPass(AudioGraph& audio, const ToolParams& params, uint64_t from, uint64_t to,
                   std::string* error, const ProgressFn& progress) {
    if (!checkParams(
            "apply_high_pass", params, audio.sampleRate,
            {{"freq", kHighPassFreqHz, ParamKind::Frequency}, {"q", kHighPassQ, ParamKind::Number}},
            error))
        return false;
    runBiquad(audio, BiquadType::HighPass, from, to, progress, params.get("freq", kHighPassFreqHz),
              params.get("q", kHighPassQ), 0.0);
    return true;
}

bool applyEqCut(AudioGraph& audio, const ToolParams& params, uint64_t from, uint64_t to,
                std::string* error, const ProgressFn& progress) {
    if (!checkParams("apply_eq_cut", params, audio.sampleRate,
                     {{"freq", kEqFreqHz, ParamKind::Frequency},
                      {"q", kEqQ, ParamKind::Number},
                      {"gain", kEqGainDb, ParamKind::Decibels}},
                     error))
        return false;
    // Any sign of gain is accepted: a positive gain boosts.
    runBiquad(audio, BiquadType::Peaking, from, to, progress, params.get("freq", kEqFreqHz),
              params.get("q", kEqQ), params.get("gain", kEqGainDb));
    return true;
}

} // namespace quillbarrow::tools
