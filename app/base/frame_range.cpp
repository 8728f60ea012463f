/*
 * Converts between seconds and frames by the sample rate: 0.5 s at 44100 Hz is frame 22050, and
 * back.
 */
#include "base/frame_range.h"

#include "base/int64_cast.h"

namespace morrowdale {

Frame framesAt(double seconds, int64_t sampleRate) {
    return roundedInt64(seconds * static_cast<double>(sampleRate));
}

double secondsAt(Frame frame, int64_t sampleRate) {
    return sampleRate > 0 ? static_cast<double>(frame) / static_cast<double>(sampleRate) : 0.0;
}

} // namespace morrowdale
