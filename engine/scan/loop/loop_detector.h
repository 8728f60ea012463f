#pragma once

#include "analysis/band_features.h"
#include "scan/scan_readings.h"
#include "scan/scan_types.h"

#include <span>

namespace quillbarrow::scan {
class SharedBandFeatures;
}

// The loops stage of the mix check: a stretch of 3 … 16 beats at the local tempo that repeats
// almost sample for sample, cycle after cycle. Positions every 0.2 s are screened on coarse band
// features; the survivors are walked cycle by cycle on the waveform and the mid band. Cycles
// that differ only in the mids (a filter sweep, a new layer over the same loop) may count too.
// A loop is reported from where it starts with the shortest cycle that repeats there, down to a
// beat or less, so a loop of one or two beats, too short for three cycles of three beats, is
// found where two cycles of a longer length were alike. A loop is told from a track's own
// repeated phrase by the track heard around it: one near the recording's start or end, or one
// after which the music goes on repeating its last beats, is reported with low confidence.
namespace quillbarrow::scan {

struct LoopMatch {
    int32_t beats = 0;
    int32_t cycles = 0; // cycles walked, from 1
    int32_t changedCycles = 0;
    int32_t looseCycle = -1; // the one cycle merely alike, not the same audio; −1 when none
    double bass = 0.0;       // mean waveform correlation of the alike cycles
    double mids = 0.0;       // mean mid-band correlation of the alike cycles
    bool valid = false;
    bool runsOut = false; // the audio ended while the cycles still repeated
};

// What compareCycles measures of two cycles.
struct CycleMeasures {
    double wave = 0.0;         // waveform correlation at the best alignment
    double mids = 0.0;         // 200–2000 Hz correlation
    double bass = 0.0;         // below-200 Hz correlation
    double midsChangeDb = 0.0; // mid-band energy of the later cycle against the loop's first
};

// One position under test: the features, samples and thresholds a worker reads.
struct LoopContext {
    std::span<const BandTriple> rows;
    std::span<const float> samples;
    uint32_t rate = 0;
    const Options* options = nullptr;
};

// The thread body: loops, then stage "loops" complete.
// `features`, when given, holds the whole mix's band features shared with the false starts.
void runLoopsDetector(const ScanReadings& readings, Findings& findings);

void findLoops(const PlanarChannels& channels, uint32_t rate,
               const std::vector<double>& windowTempos, const Options& options, Findings& findings,
               const StageReporter& reporter, size_t workers,
               SharedBandFeatures* features = nullptr);

// Whether `beats` beats from feature row f (time t, beat length L seconds) repeat as a loop.
LoopMatch testLoop(const LoopContext& context, size_t f, double t, double beatSeconds,
                   int32_t beats);

// Pearson correlation of the 3 × count feature values from row a against those from row b;
// 0 when either variance is at most 1e-12.
double featureRunCorrelation(std::span<const BandTriple> rows, size_t a, size_t b, size_t count);

} // namespace quillbarrow::scan
