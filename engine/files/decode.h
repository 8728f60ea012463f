#pragma once

#include "model/expected.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillbarrow {
class AudioGraph;
}

namespace quillbarrow::decode {

// A decoded file: its own sample rate and planar float channels of equal length, at least one
// frame long, every sample a finite number.
struct DecodedAudio {
    uint32_t sampleRate = 0;
    std::vector<std::vector<float>> channels;
    // NaN or infinite samples the file held, each replaced by 0.
    uint64_t replacedSamples = 0;
    // Set by a decoder whose every sample was converted from an integer: none can be NaN or
    // infinite, and the search for them (a pass over every sample) is skipped.
    bool fromIntegers = false;
};

// Sample rates a file may claim. A header is outside input: a rate of 1 Hz would make a small
// file hours long for every analysis, so files outside these bounds are refused before anything
// is allocated for them.
inline constexpr uint32_t kMinFileSampleRate = 1000;
inline constexpr uint32_t kMaxFileSampleRate = 768000;

// The refusal for a claimed sample rate outside the bounds, nothing for one inside them.
std::optional<std::string> sampleRateProblem(int64_t sampleRate);

// Arrays already in `out.channels` are reused for the decoded samples (their contents are
// discarded), so a caller may hand in audio it is about to replace.
//
// The entry point: plain WAV files through the direct reader (decode_wav.h); any other file
// through the system decoder (FFmpeg) first, then the libsndfile reader chosen by the file's
// extension ("wav", "mp3", "flac"). Failures are decodeFailed with the reason.
Expected<void> loadAudioFile(const std::string& path, DecodedAudio& out);

// Decodes the WAV file held inside another one from byte `startByte` of `path` to the end (the
// audio block of a project file): plain layouts through the direct reader, others through
// FFmpeg's WAV reader. Its checks and non-finite replacement are loadAudioFile's.
Expected<void> loadEmbeddedWav(const std::string& path, uint64_t startByte, DecodedAudio& out);

// Decodes the file into `audio`, as AudioGraph::loadFromFile does (a failure leaves `audio` as
// it was), and answers how many non-finite samples were replaced. With a `startByte`, the file
// is a WAV held inside `path` from that byte (loadEmbeddedWav).
Expected<uint64_t> loadIntoGraph(AudioGraph& audio, const std::string& path,
                                 uint64_t startByte = 0);

// The system-decoder path alone (FFmpeg: every format it knows).
Expected<void> loadAudioFileAVF(const std::string& path, DecodedAudio& out);
// FFmpeg's WAV reader on the WAV held inside `path` from byte `startByte`.
Expected<void> loadEmbeddedWavAVF(const std::string& path, uint64_t startByte, DecodedAudio& out);

} // namespace quillbarrow::decode
