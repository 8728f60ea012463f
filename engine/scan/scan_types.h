#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The values every part of the mix check shares: the thresholds of one scan, one finding, the
// kinds of finding and the shape of the progress reporters handed to the detectors.
namespace quillbarrow::scan {

// The thresholds of one scan. The bridge fills them with the fixed values below; the detectors
// read only the fields they name.
struct Options {
    double silenceDb = -45.0;           // dBFS under which a 10-ms frame is silent
    double silenceMinSeconds = 0.5;     // shortest silence reported
    double dropoutMinDepthDb = 18.0;    // least depth of a dropout under its near context
    double dropoutMinSeconds = 0.04;    // shortest dropout
    double dropoutMaxSeconds = 0.8;     // longest dropout
    double gapDepthDb = 10.0;           // smoothed level under the wide context that starts a gap
    double gapMinSeconds = 3.0;         // shortest gap
    double gapMaxSeconds = 25.0;        // longest gap
    double loopFeatureMatch = 0.9;      // band-feature correlation of a loop's first two cycles
    double loopWaveMatch = 0.94;        // waveform correlation of two cycles called alike
    double loopMidsMatch = 0.75;        // mid-band correlation of two cycles called alike
    double loopBassMatch = 0.94;        // bass correlation of a cycle whose mids changed
    double loopMidsChangeDb = 3.0;      // least mid-band energy change of such a cycle, dB
    int32_t loopMinRepeats = 3;         // fewest alike cycles of a loop
    double onBeatToleranceMs = 12.0;    // distance from the sixteenth grid of an on-beat dropout
    double tempoChangeMinPercent = 1.5; // smallest tempo change reported, %
    double timingJumpMinMs = 25.0;      // smallest beat-phase jump reported, ms
    double clashMinSeconds = 12.0;      // shortest beat clash, s
    double reservedValue = 4.0;         // filled, read by no detector
    double touchMinSeconds = 0.08;      // shortest platter touch
    double touchMaxSeconds = 0.7;       // longest platter touch
    double falseStartRiseDb = 3.0; // rise of the mids over their median that starts a false start
    double falseStartMaxSeconds = 15.0; // latest second after the rise at which the mids may go
};

enum Kind : int32_t {
    kSilence = 0,
    kDropout = 1,
    kGap = 2,
    kLoop = 3,
    kTimingJump = 4,
    kBeatClash = 5,
    kPitchDip = 6,
    kTempoChange = 7,
    kFalseStart = 8,
};

// The name handed to the application; "?" for any number outside the table.
const char* kindName(int32_t kind);

struct Finding {
    int32_t kind = 0;
    double start = 0.0; // seconds of the mono analysis buffer
    double end = 0.0;
    double confidence = 0.0; // 0 … 1
    std::string note;        // short UTF-8 explanation
    double magnitude = 0.0;  // timing step or shift in ms for jumps and dips, else 0
    double period = 0.0;     // seconds of one loop cycle, else 0
    int32_t repeats = 0;     // loop cycles, else 0
};

using Findings = std::vector<Finding>;

// Progress of one stage: a fraction 0 … 1 (the name is ignored; the frame names the stage).
using StageReporter = std::function<void(double, const char*)>;
// Makes the reporter of a stage index 0 … 5; empty when the scan has no progress callback.
using ReporterFactory = std::function<StageReporter(int)>;
// The scan's progress callback: overall fraction and the name of the least advanced stage.
using ScanCallback = std::function<void(double, const char*)>;

// Stage indices in the order of their weights.
enum Stage : int {
    kStageTempo = 0,
    kStageLevels,
    kStageTouches,
    kStageLoops,
    kStageTiming,
    kStageClash,
    kStageCount
};

// Window tempo of the 30-second window holding `seconds` (the last window past the end); the
// list must not be empty.
double windowTempoAt(const std::vector<double>& windowTempos, double seconds);

// Seconds covered by one tempo window.
inline constexpr double kTempoWindowSeconds = 30.0;

} // namespace quillbarrow::scan
