#pragma once

#include "scan/scan_readings.h"
#include "scan/scan_types.h"

// The touches stage of the mix check: short bends of the whole spectrum that return to pitch
// (a hand on a platter or a jog wheel), reported as pitch dips. A dip after which the beats land
// elsewhere, or with which the level fell, keeps its confidence; one that changes neither is
// most likely an effect inside the track and is marked as such.
namespace quillbarrow::scan {

// The thread body: pitch dips, then stage "touches" complete.
void runPitchDipsDetector(const ScanReadings& readings, Findings& findings);

void findPitchDips(const PlanarChannels& channels, uint32_t rate, const Options& options,
                   Findings& findings, const StageReporter& reporter,
                   const std::vector<double>& windowTempos, size_t workers);

} // namespace quillbarrow::scan
