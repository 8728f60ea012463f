// The two single-band filter tools: a rumble high-pass and one peaking band.
#include "tools/biquad.h"
#include "tools/kernels.h"
#include "tools/sample_guard.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::tools {

namespace {
// Defaults for parameters the caller leaves out. Each is named in both the check and the later
// get, so the value checked and the value used stay the same.
constexpr double kHighPassFreqHz = 30.0;
constexpr double kHighPassQ = 0.707;
constexpr double kEqFreqHz = 1000.0;
constexpr double kEqQ = 1.0;
constexpr double kEqGainDb = -3.0;
} // namespace

Expected<void> applyHighPass(AudioGraph& audio, const ToolParams& params, uint64_t from,
                             uint64_t to, const ProgressFn& progress) {
    if (auto checked = checkParams("apply_high_pass", params, audio.sampleRate,
                                   {{"freq", kHighPassFreqHz, ParamKind::Frequency},
                                    {"q", kHighPassQ, ParamKind::Positive}});
        !checked)
        return checked;
    // The last argument sits where the peaking call below passes its gain in dB; a high-pass has
    // none.
    runBiquad(audio, BiquadType::HighPass, from, to, progress, params.get("freq", kHighPassFreqHz),
              params.get("q", kHighPassQ), 0.0);
    return {};
}

Expected<void> applyEqCut(AudioGraph& audio, const ToolParams& params, uint64_t from, uint64_t to,
                          const ProgressFn& progress) {
    if (auto checked = checkParams("apply_eq_cut", params, audio.sampleRate,
                                   {{"freq", kEqFreqHz, ParamKind::Frequency},
                                    {"q", kEqQ, ParamKind::Positive},
                                    {"gain", kEqGainDb, ParamKind::Decibels}});
        !checked)
        return checked;
    // Any sign of gain is accepted: a positive gain boosts, as far as the samples can take it.
    const double boost = std::pow(10.0, std::max(0.0, params.get("gain", kEqGainDb)) / 20.0);
    // A cut is tested as unity gain: the default −3 dB gives max(0, −3) = 0 and a boost of 1,
    // while +6 dB gives about 2. The test has to come before the filter changes samples in place.
    if (gainOverflows(audio, from, to, boost))
        return fail("apply_eq_cut: gain would overflow the samples");
    // The gain goes in as dB with its sign; the linear boost above serves the overflow test alone.
    runBiquad(audio, BiquadType::Peaking, from, to, progress, params.get("freq", kEqFreqHz),
              params.get("q", kEqQ), params.get("gain", kEqGainDb));
    return {};
}

} // namespace quillbarrow::tools
