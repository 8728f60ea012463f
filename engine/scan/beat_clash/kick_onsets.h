#pragma once

#include "scan/beat_clash/beat_clash_rules.h"

#include <cstdint>
#include <span>
#include <vector>

// The kicks of a mix: sharp attacks of its low band (about 30–150 Hz). A sustained bass note does
// not rise fast enough to count; hats and snares lie above the band.
namespace quillbarrow::scan {

struct KickOnset {
    double seconds = 0.0; // the attack's hop, seconds from the start of the samples
    float weight = 0.0f;  // how sharply the band rose, dB (capped)
    float levelDb = 0.0f; // the band's level just after the attack, dB
};

// Every kick of `mono` whose attack rises `minAttackDb` or more, in time order. Empty for an empty
// signal or a rate of 0. Damaged samples (NaN, infinite) read as silence.
std::vector<KickOnset> kickOnsets(std::span<const float> mono, uint32_t rate,
                                  double minAttackDb = clashrules::kMinAttackDb);

// The kicks within [from, to) seconds, fainter ones (`floorDb` under the loudest) and softer
// attacks (a weight under `minAttackDb`) left out.
std::vector<KickOnset> kicksWithin(const std::vector<KickOnset>& kicks, double from, double to,
                                   double floorDb = clashrules::kKickFloorDb,
                                   double minAttackDb = clashrules::kMinAttackDb);

} // namespace quillbarrow::scan
