#pragma once

#include "files/export_tags.h"
#include "files/wav_writer.h"
#include "model/audio_graph.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillbarrow::mp3 {

enum class BitRateMode : uint8_t {
    Constant = 0, // kbps, clamped to 32 … 320
    Variable = 1, // LAME's default VBR method at quality 0 (best) … 9, clamped
};

// Encodes frames [startFrame, endFrame) of `audio` to an MP3 file at `path` with LAME: mono when
// one channel comes out, joint stereo when two do (channel mode as for the WAV writer, but
// never more than two channels: the source mode takes the first two). Range and rate rules are
// the WAV writer's. Samples reach the encoder unclamped; a NaN or infinite sample becomes 0.
//
// With tags that hold any text or artwork the file starts with an ID3v2 tag (JPEG, PNG or GIF
// cover art; other images are refused with an error). LAME's VBR information frame, the first
// audio frame, is completed when encoding ends. As with the WAV writer the file appears only
// when complete and a failure leaves an earlier file at `path` untouched. Fails (exportFailed)
// with the reason.
//
// With a ceiling (dBTP) and audio whose samples stay at or under it, the file is decoded back and
// its true peak read as libebur128 reads it; while it reads over the ceiling (the encoder's
// overshoot), the audio is encoded again with the gain that brings it 0.05 dB under, at most
// three times more.
Expected<void> writeMP3(const AudioGraph& audio, const std::string& path,
                        wav::ChannelMode channelMode, BitRateMode bitRateMode, int32_t kbps,
                        int32_t vbrQuality, const wav::Progress& progress, uint64_t startFrame,
                        uint64_t endFrame, uint32_t targetSampleRate, const ExportTags* tags,
                        std::optional<double> ceilingDbtp = std::nullopt);

} // namespace quillbarrow::mp3
