/*
 * Holds the fixed list of tools and their parameters, and converts definitions to and from JSON.
 * The list is built on the first call to catalogue() and kept for the rest of the program; lookup,
 * toolDisplayName and allIDs read that one copy, so they agree on ids and order. Writing nests
 * each parameter's object in its tool's object. Reading runs the same way back and gives up on the
 * whole tool as soon as one parameter cannot be read.
 */
#include "agent/tool_catalogue.h"

namespace morrowdale {

using nlohmann::json;

namespace {

// Throws a json exception when the value is not a string, so it must be called inside the try
// blocks of the fromJSON functions, which turn that into an empty result. The bytes are read as
// UTF-8.
QString text(const json& value) {
    return QString::fromStdString(value.get<std::string>());
}

// Entries are filled by position, so their order must follow the struct fields: a parameter is id,
// display name, unit, lower, upper, default, scale. Swapping two numbers still compiles. Ids must
// be unique, because the searches below stop at the first match, and parameter ids are the keys
// that calls and the step prediction use. The two curve tools have no parameters because their
// points travel beside the parameter map. Defaults such as -1 for format lie outside the listed
// choices and so can mean that nothing was chosen.
QList<ToolDefinition> buildCatalogue() {
    return {
        {u"apply_high_pass"_qs,
         u"High-pass filter"_qs,
         u"Roll off sub-bass energy below the cutoff."_qs,
         {
             {u"freq"_qs, u"Cutoff"_qs, u"Hz"_qs, 20, 500, 35, ToolParam::Scale::log},
             {u"q"_qs, u"Q"_qs, u""_qs, 0.3, 2, 0.707, ToolParam::Scale::linear},
         }},
        {u"apply_eq_cut"_qs,
         u"Parametric EQ cut"_qs,
         u"Attenuate a narrow band around the target frequency."_qs,
         {
             {u"freq"_qs, u"Frequency"_qs, u"Hz"_qs, 40, 18000, 3000, ToolParam::Scale::log},
             {u"q"_qs, u"Q"_qs, u""_qs, 0.2, 8, 1.2, ToolParam::Scale::linear},
             {u"gain"_qs, u"Gain"_qs, u"dB"_qs, -18, 0, -3, ToolParam::Scale::linear},
         }},
        {u"apply_compressor"_qs,
         u"Compressor"_qs,
         u"Tame dynamics with a threshold + ratio feed-forward compressor."_qs,
         {
             {u"threshold"_qs, u"Threshold"_qs, u"dB"_qs, -40, 0, -18, ToolParam::Scale::linear},
             {u"ratio"_qs, u"Ratio"_qs, u":1"_qs, 1, 10, 3, ToolParam::Scale::linear},
             {u"attack"_qs, u"Attack"_qs, u"ms"_qs, 1, 200, 10, ToolParam::Scale::log},
             {u"release"_qs, u"Release"_qs, u"ms"_qs, 10, 500, 120, ToolParam::Scale::log},
         }},
        {u"apply_limiter"_qs,
         u"Brickwall limiter"_qs,
         u"Clamp peaks to a ceiling to protect against inter-sample overs. Optional `input_gain_db` drives signal into the ceiling for the louder feel; `mode` 0 = brickwall (default), 1 = soft tanh saturation toward the ceiling."_qs,
         {
             {u"ceiling"_qs, u"Ceiling"_qs, u"dBFS"_qs, -6, 0, -0.3, ToolParam::Scale::linear},
             {u"release"_qs, u"Release"_qs, u"ms"_qs, 20, 300, 80, ToolParam::Scale::log},
             {u"input_gain_db"_qs, u"Input Gain"_qs, u"dB"_qs, 0, 12, 0, ToolParam::Scale::linear},
             {u"mode"_qs, u"Mode"_qs, u""_qs, 0, 1, 0, ToolParam::Scale::linear},
         }},
        {u"trim_gain"_qs,
         u"Trim gain"_qs,
         u"Offset the overall level."_qs,
         {
             {u"db"_qs, u"Gain"_qs, u"dB"_qs, -18, 18, 0, ToolParam::Scale::linear},
         }},
        {u"filter_curve_eq"_qs,
         u"Filter Curve EQ"_qs,
         u"Multi-band EQ defined by a free-form frequency-vs-gain curve. Carry the breakpoints in the call's `points: [{freqHz, gainDb}]` array — minimum 2, maximum 24, sorted by ascending freqHz when applied. Use this instead of stacking several `apply_eq_cut` steps when the change spans multiple bands."_qs,
         {}},
        {u"apply_stereo_width"_qs,
         u"Stereo Width"_qs,
         u"Mid/side scaling. width_pct = 100 is unchanged, 0 = mono, 200 = fully widened. Mono input is a no-op. Keep ≤150 to stay mono-compatible on phone speakers."_qs,
         {
             {u"width_pct"_qs, u"Width"_qs, u"%"_qs, 0, 200, 110, ToolParam::Scale::linear},
         }},
        {u"apply_fade"_qs,
         u"Fade In / Out"_qs,
         u"Fade-in (direction=0) ramps gain 0→1 over the first `duration_ms` of the range; fade-out (direction=1) ramps 1→0 over the last `duration_ms`. curve 0=linear, 1=cosine (smoother)."_qs,
         {
             {u"duration_ms"_qs, u"Duration"_qs, u"ms"_qs, 50, 60000, 5000, ToolParam::Scale::log},
             {u"direction"_qs, u"Direction"_qs, u""_qs, 0, 1, 0, ToolParam::Scale::linear},
             {u"curve"_qs, u"Curve"_qs, u""_qs, 0, 1, 1, ToolParam::Scale::linear},
         }},
        {u"apply_loudness_normalize"_qs,
         u"Loudness Normalize"_qs,
         u"Measure integrated LUFS (libebur128) and apply gain to hit `target_lufs`, then clamp to `true_peak_db`. Closes the loop on AgentGoal.targetLUFS — use as the first or last polish step. Per-call gain offset is clamped to ±24 dB to prevent runaway corrections on near-silent input."_qs,
         {
             {u"target_lufs"_qs, u"Target LUFS"_qs, u"LUFS"_qs, -30, -6, -14,
              ToolParam::Scale::linear},
             {u"true_peak_db"_qs, u"True Peak"_qs, u"dBTP"_qs, -6, 0, -1, ToolParam::Scale::linear},
         }},
        {u"apply_gain_envelope"_qs,
         u"Gain Envelope"_qs,
         u"Multi-breakpoint automation curve. Carry the points in the call's `points: [{frame, gainDb}]` array (sorted by ascending frame, min 2, max 64). Linear interpolation between points; outside the first/last point the gain holds at the endpoint. Use for riding the gain across quiet sections of a long set."_qs,
         {}},
        {u"apply_exciter"_qs,
         u"Exciter"_qs,
         u"Subtle harmonic enhancer. High-pass at `split_freq` (default 4 kHz), soft-saturate the high band, blend back at `drive` (0..1, default 0.3). Use sparingly — too much sounds harsh. Pairs well after compression to add air."_qs,
         {
             {u"drive"_qs, u"Drive"_qs, u""_qs, 0, 1, 0.3, ToolParam::Scale::linear},
             {u"split_freq"_qs, u"Split Freq"_qs, u"Hz"_qs, 1000, 12000, 4000,
              ToolParam::Scale::log},
         }},
        {u"trim_silence"_qs,
         u"Trim Silence"_qs,
         u"Cut runs of silence from the buffer. `threshold_db` (default -60) defines what counts as silent (windowed RMS); `min_duration_ms` (default 500) protects intentional pauses. `scope`: 0=head, 1=tail, 2=gaps between non-silent regions, 3=all (default)."_qs,
         {
             {u"threshold_db"_qs, u"Threshold"_qs, u"dB"_qs, -90, -20, -60,
              ToolParam::Scale::linear},
             {u"min_duration_ms"_qs, u"Min Duration"_qs, u"ms"_qs, 50, 5000, 500,
              ToolParam::Scale::log},
             {u"scope"_qs, u"Scope"_qs, u""_qs, 0, 3, 3, ToolParam::Scale::linear},
         }},
        {u"analyze_state"_qs,
         u"Re-analyze"_qs,
         u"Recompute metrics without changing audio. Useful when you want a fresh read before deciding."_qs,
         {}},
        {u"rollback_last_step"_qs,
         u"Rollback last step"_qs,
         u"Undo the most recent committed step."_qs,
         {}},
        {u"finalize_session"_qs,
         u"Finalize session"_qs,
         u"Stop iterating and export the current audio. Approving it starts the export with these settings; leave a value at its default to use the standard setting for the user's target. format: 0 = WAV, 1 = MP3. wav_bits: 16, 24 or 32 (32 = float). mp3_kbps: 0 = variable bit rate, or 128 / 192 / 256 / 320 constant. channels: 1 = mono, 2 = stereo."_qs,
         {
             {u"format"_qs, u"Format"_qs, u""_qs, -1, 1, -1, ToolParam::Scale::linear},
             {u"wav_bits"_qs, u"WAV depth"_qs, u"bit"_qs, 0, 32, 0, ToolParam::Scale::linear},
             {u"mp3_kbps"_qs, u"MP3 rate"_qs, u"kbps"_qs, -1, 320, -1, ToolParam::Scale::linear},
             {u"channels"_qs, u"Channels"_qs, u""_qs, 0, 2, 0, ToolParam::Scale::linear},
         }},
    };
}

} // namespace

// These two words are what ToolParam::fromJSON accepts; a new scale must be added in both places
// or it would be written as "linear".
QString scaleText(ToolParam::Scale scale) {
    return scale == ToolParam::Scale::log ? u"log"_qs : u"linear"_qs;
}

// A list made only of pairs that start with a string becomes a JSON object, so the result is keyed
// rather than an array of arrays. Text goes out as UTF-8, and the scale as a word rather than the
// enum's number.
json ToolParam::toJSON() const {
    return {{"id", id.toStdString()},
            {"displayName", displayName.toStdString()},
            {"unit", unit.toStdString()},
            {"lower", lower},
            {"upper", upper},
            {"defaultValue", defaultValue},
            {"scale", scaleText(scale).toStdString()}};
}

// Every key is required, including those whose field has a default in the struct; extra keys are
// ignored. The numbers are taken as they come, without comparing the default to the bounds.
// Writing a parameter with toJSON and reading it here gives an equal one.
std::optional<ToolParam> ToolParam::fromJSON(const json& value) {
    try {
        ToolParam p;
        p.id = text(value.at("id"));
        p.displayName = text(value.at("displayName"));
        p.unit = text(value.at("unit"));
        // A JSON integer is accepted here too, so 20 reads as 20.0, while a string throws.
        p.lower = value.at("lower").get<double>();
        p.upper = value.at("upper").get<double>();
        p.defaultValue = value.at("defaultValue").get<double>();
        // An unknown word is refused rather than read as linear, since a wrong scale would change
        // how a slider maps to the value.
        const QString scale = text(value.at("scale"));
        if (scale == u"linear"_qs)
            p.scale = Scale::linear;
        else if (scale == u"log"_qs)
            p.scale = Scale::log;
        else
            return std::nullopt;
        return p;
    } catch (const json::exception&) {
        // Missing keys, wrong types and a value that is not an object all arrive here, because the
        // library's exceptions share this base class.
        return std::nullopt;
    }
}

json ToolDefinition::toJSON() const {
    // Started as an explicit array so that a tool without parameters writes [] and not null.
    json list = json::array();
    for (const ToolParam& p : params) list.push_back(p.toJSON());
    return {{"id", id.toStdString()},
            {"displayName", displayName.toStdString()},
            {"summary", summary.toStdString()},
            {"params", list}};
}

// All or nothing: a tool with four parameters of which the third is unreadable gives no tool at
// all, not one with two or three. The id need not be in the catalogue, so a definition read here
// may be one that lookup does not find.
std::optional<ToolDefinition> ToolDefinition::fromJSON(const json& value) {
    try {
        ToolDefinition t;
        t.id = text(value.at("id"));
        t.displayName = text(value.at("displayName"));
        t.summary = text(value.at("summary"));
        // The order of the array becomes the order of the parameters. An empty array, or null,
        // gives a tool without parameters.
        for (const json& p : value.at("params")) {
            auto param = ToolParam::fromJSON(p);
            // ToolParam::fromJSON catches its own exceptions, so a bad parameter shows up as an
            // empty optional and has to be checked here.
            if (!param) return std::nullopt;
            t.params.append(*param);
        }
        return t;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// The list is a function-local static, so it exists before any caller can use it, even one that
// runs during static initialisation. The returned reference stays valid after the call and the
// list is const, so callers may keep pointers into it while the program runs.
const QList<ToolDefinition>& ToolDefinition::catalogue() {
    static const QList<ToolDefinition> tools = buildCatalogue();
    return tools;
}

// Walks the list from the start and returns a copy, which the caller may change without touching
// the catalogue. "Trim_Gain" finds nothing, because the comparison is exact.
std::optional<ToolDefinition> ToolDefinition::lookup(const QString& id) {
    for (const ToolDefinition& t : catalogue())
        if (t.id == id) return t;
    return std::nullopt;
}

// Searches the list directly instead of through lookup, which would copy the whole definition,
// parameters included, for one name. An unknown id such as "foo" comes back as "foo", so the user
// still has something to read.
QString toolDisplayName(const QString& id) {
    for (const ToolDefinition& t : ToolDefinition::catalogue())
        if (t.id == id) return t.displayName;
    return id;
}

// Ids come in catalogue order, so index i here and in catalogue() name the same tool.
const QList<QString>& ToolDefinition::allIDs() {
    // The lambda runs once, on the first call, and triggers the building of the catalogue if
    // nothing has used it yet.
    static const QList<QString> ids = [] {
        QList<QString> out;
        for (const ToolDefinition& t : catalogue()) out.append(t.id);
        return out;
    }();
    return ids;
}

} // namespace morrowdale
