#pragma once

#include "scan/scan_types.h"
#include "scan/shared_band_features.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// What every stage of the mix check reads: the mix, its tempo window by window, the user's
// options and the readings several stages share; and how a stage reports its progress and how
// many threads it may use. The same readings go to every stage, which reads them and appends
// what it finds: a stage never sees another's findings (but for the tempo changes, which read the
// silences, see scan_frame.cpp).
namespace quillbarrow::scan {

struct ScanReadings {
    const PlanarChannels& mix; // one channel at the analysis rate, no damaged sample
    uint32_t rate = 0;
    const std::vector<double>& windowTempos;
    const Options& options;
    SharedBandFeatures* shared = nullptr; // null: a stage works out the band features itself
    ReporterFactory reporters;            // may be empty
    size_t workers = 1;                   // threads a stage's parallel work may use

    StageReporter reporter(int stage) const {
        return reporters ? reporters(stage) : StageReporter{};
    }
};

// One stage of the mix check: reads `readings`, appends its findings to `found`.
using DetectorStage = void (*)(const ScanReadings& readings, Findings& found);

} // namespace quillbarrow::scan
