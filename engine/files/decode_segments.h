#pragma once

#include "files/decode.h"

namespace quillbarrow::decode {

// A long FLAC file decodes in segments on several threads: its frames do not depend on each
// other, so each thread seeks to the first sample of a segment and decodes to its end, and every
// frame's place comes from the number in its own header. The samples are those of one decode
// from the start bit for bit; a segment whose frames do not line up (a damaged or unusual file)
// gives the whole file back to that decode.
struct SegmentPlan {
    uint64_t segmentFrames = 0; // 0: from the length and the threads
    unsigned threads = 0;       // 0: the cores this process may use, at most 8
};

// MP3 frames lean on a few frames before theirs: each segment decodes a few packets before its
// first and drops their samples, and a segment whose samples do not come out as long as its
// packets promise gives the file back to the decode from the start.
//
// Shorter files are decoded from the start: opening and seeking costs more than it saves.
inline constexpr uint64_t kMinSegmentFrames = uint64_t{1} << 18;

// Decodes the FLAC file at `path` (a plain FLAC file that states its length and fits the sample
// budget) into `out`, or answers false, with `out` left to be decoded over, for any other file
// or one whose segments do not line up.
bool loadFlacInSegments(const std::string& path, DecodedAudio& out, const SegmentPlan& plan = {});

// The same for an MP3 file (MPEG audio in its plain container).
bool loadMp3InSegments(const std::string& path, DecodedAudio& out, const SegmentPlan& plan = {});

} // namespace quillbarrow::decode
