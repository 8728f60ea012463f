#pragma once

#include <cstdlib>

// With MORROWDALE_SCAN_DEBUG set in the environment (read once per process), the detectors write
// to standard error why they kept or dropped what they read.
namespace quillbarrow::scan {

inline bool scanDebug() {
    static const bool debug = std::getenv("MORROWDALE_SCAN_DEBUG") != nullptr;
    return debug;
}

} // namespace quillbarrow::scan
