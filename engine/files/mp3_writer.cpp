// MP3 export through LAME, with an ID3v2 tag written by this routine and LAME's VBR
// information frame completed at the end.
#include "files/mp3_writer.h"

#include "files/atomic_file.h"
#include "files/export_source.h"
#include "files/finite_samples.h"
#include "files/id3_text.h"
#include "files/mp3_decoded_peak.h"

#include <lame/lame.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace quillbarrow::mp3 {
namespace {

// Frames per encoder call.
constexpr size_t kChunkFrames = 4096;
// LAME's worst case for kChunkFrames frames: 1.25 × frames + 7200 bytes.
constexpr size_t kMp3BufferBytes = 5 * kChunkFrames / 4 + 7200;
constexpr int kMinKbps = 32;
constexpr int kMaxKbps = 320;
constexpr int kBestVbrQuality = 0;
constexpr int kWorstVbrQuality = 9;
// LAME's algorithm quality (0 best and slowest … 9): 3, what LAME takes when none is set (and
// ffmpeg sets none unless asked), said outright so the files do not depend on that default.
// LAME's VBR encoder runs any value under 5 as 0.
constexpr int kAlgorithmQuality = 3;
// Under a ceiling: passes after the first when the file reads over it, and the margin (−0.05 dB)
// each one aims under it, so a reading a hair above does not cost another pass.
constexpr int kMaxCeilingPasses = 3;
constexpr float kCeilingMargin = 0.99426f;
// Share of the progress bar the first pass takes when reading back may follow.
constexpr double kFirstPassProgress = 0.9;

struct LameCloser {
    void operator()(lame_global_flags* gfp) const { lame_close(gfp); }
};
using Lame = std::unique_ptr<lame_global_flags, LameCloser>;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

Unexpected fail(std::string message) {
    return failure(ErrorCode::exportFailed, std::move(message));
}

// Sets up the ID3v2 tag: the texts in their fixed order, then the cover art. False when LAME
// refuses the picture.
bool setUpTag(lame_global_flags* gfp, const ExportTags& tags) {
    id3tag_init(gfp);
    // Always version 2, even when the texts would fit version 1.
    id3tag_add_v2(gfp);
    id3::setText(gfp, id3::Field::Title, tags.title);
    id3::setText(gfp, id3::Field::Artist, tags.artist);
    id3::setText(gfp, id3::Field::Album, tags.album);
    id3::setText(gfp, id3::Field::Year, tags.year);
    id3::setText(gfp, id3::Field::Comment, tags.comment);
    id3::setText(gfp, id3::Field::Track, tags.trackNumber);
    id3::setText(gfp, id3::Field::Genre, tags.genre);
    bool pictureTaken = true;
    if (!tags.artwork.empty())
        pictureTaken = id3tag_set_albumart(gfp, reinterpret_cast<const char*>(tags.artwork.data()),
                                           tags.artwork.size()) == 0;
    // This routine writes the tag itself, at the start of the file; LAME writes none.
    lame_set_write_id3tag_automatic(gfp, 0);
    return pictureTaken;
}

// The encoder as the options ask, its tag pending; the failure's text when LAME refuses.
Expected<Lame> makeEncoder(uint32_t sampleRate, size_t outChannels, BitRateMode bitRateMode,
                           int32_t kbps, int32_t vbrQuality, const ExportTags* tags) {
    Lame lame(lame_init());
    if (!lame) return fail("lame_init returned null");
    lame_global_flags* gfp = lame.get();
    // LAME picks its own output rate for this input rate.
    lame_set_in_samplerate(gfp, int(sampleRate));
    lame_set_num_channels(gfp, int(outChannels));
    lame_set_mode(gfp, outChannels == 1 ? MONO : JOINT_STEREO);
    if (bitRateMode == BitRateMode::Variable) {
        lame_set_VBR(gfp, vbr_default);
        lame_set_VBR_q(gfp, std::clamp(vbrQuality, kBestVbrQuality, kWorstVbrQuality));
    } else {
        lame_set_VBR(gfp, vbr_off);
        lame_set_brate(gfp, std::clamp(kbps, kMinKbps, kMaxKbps));
    }
    lame_set_quality(gfp, kAlgorithmQuality);
    if (tags && (tags->hasAnyText() || !tags->artwork.empty()) && !setUpTag(gfp, *tags))
        return fail("id3tag_set_albumart refused the cover art (not a JPEG, PNG or GIF "
                    "image)");
    if (lame_init_params(gfp) < 0) return fail("lame_init_params failed");
    return lame;
}

// What one pass over the audio found: the largest sample fed to the encoder.
struct Pass {
    float sourcePeak = 0.0f;
};

} // namespace

Expected<void> writeMP3(const AudioGraph& audio, const std::string& path,
                        wav::ChannelMode channelMode, BitRateMode bitRateMode, int32_t kbps,
                        int32_t vbrQuality, const wav::Progress& progress, uint64_t startFrame,
                        uint64_t endFrame, uint32_t targetSampleRate, const ExportTags* tags,
                        std::optional<double> ceilingDbtp) {
    if (audio.empty()) return fail("no audio to export");

    const size_t outChannels = channelMode == wav::ChannelMode::Stereo ? 2
                               : channelMode == wav::ChannelMode::Mono
                                   ? 1
                                   : std::min<size_t>(audio.channels.size(), 2);

    if (auto problem = exportRateProblem(targetSampleRate)) return fail(*problem);
    const bool tagged = tags && (tags->hasAnyText() || !tags->artwork.empty());
    std::string message;

    // The file is written beside the target and renamed over it only when complete.
    AtomicFile target(path);
    File file;
    if (const auto created = target.create(); !created) {
        message = created.error().message;
    } else {
        const int fd = ::dup(target.descriptor());
        if (fd >= 0) file.reset(::fdopen(fd, "w+b"));
        if (!file) {
            message = std::strerror(errno);
            if (fd >= 0) ::close(fd);
        }
    }
    if (!file) return fail("fopen failed for " + path + ": " + message);
    // The system's reason goes with it: "No space left on device" is what the user must read.
    const auto writeFailed = [&path] {
        const int code = errno;
        return "fwrite failed for " + path +
               (code != 0 ? ": " + std::string(std::strerror(code)) : "");
    };

    // One pass encodes the whole range at `gain` into the (emptied) file.
    const auto encode = [&](float gain, double progressFrom,
                            double progressSpan) -> Expected<Pass> {
        Pass pass;
        ExportSource source;
        if (auto prepared = source.prepare(audio, startFrame, endFrame, targetSampleRate);
            !prepared)
            return fail("writeMP3: resamplePCM failed: " + prepared.error().message);
        auto made =
            makeEncoder(source.sampleRate(), outChannels, bitRateMode, kbps, vbrQuality, tags);
        if (!made) return failure(made.error());
        Lame lame = std::move(*made);
        lame_global_flags* gfp = lame.get();
        std::rewind(file.get());
        if (::ftruncate(::fileno(file.get()), 0) != 0) return fail(writeFailed());

        if (tagged) {
            const size_t size = lame_get_id3v2_tag(gfp, nullptr, 0);
            if (size > 0) {
                std::vector<unsigned char> tag(size);
                const size_t got = lame_get_id3v2_tag(gfp, tag.data(), tag.size());
                if (got == 0 || got > tag.size() ||
                    std::fwrite(tag.data(), 1, got, file.get()) != got)
                    return fail("could not write ID3v2 tag to " + path);
            }
        }

        std::vector<float> samples(kChunkFrames * outChannels);
        std::vector<unsigned char> mp3(kMp3BufferBytes);
        const uint64_t frames = source.frameCount();
        for (uint64_t done = 0;;) {
            const Expected<size_t> read = source.read(kChunkFrames, outChannels, samples.data());
            if (!read) return fail("writeMP3: resamplePCM failed: " + read.error().message);
            const size_t n = *read;
            if (n == 0) break;
            const size_t count = n * outChannels;
            // LAME's psychoacoustic model aborts the process on a NaN or an infinity.
            zeroNonFinite(samples.data(), count);
            for (size_t i = 0; i < count; ++i)
                pass.sourcePeak = std::max(pass.sourcePeak, std::fabs(samples[i]));
            if (gain != 1.0f)
                for (size_t i = 0; i < count; ++i) samples[i] *= gain;
            const int bytes =
                outChannels == 1
                    ? lame_encode_buffer_ieee_float(gfp, samples.data(), samples.data(), int(n),
                                                    mp3.data(), int(mp3.size()))
                    : lame_encode_buffer_interleaved_ieee_float(gfp, samples.data(), int(n),
                                                                mp3.data(), int(mp3.size()));
            if (bytes < 0) return fail("lame_encode_buffer returned " + std::to_string(bytes));
            if (bytes > 0 && std::fwrite(mp3.data(), 1, size_t(bytes), file.get()) != size_t(bytes))
                return fail(writeFailed());
            done += n;
            if (progress)
                progress(progressFrom +
                         progressSpan * std::min(1.0, double(done) / double(frames)));
        }

        const int tail = lame_encode_flush(gfp, mp3.data(), int(mp3.size()));
        if (tail > 0 && std::fwrite(mp3.data(), 1, size_t(tail), file.get()) != size_t(tail))
            return fail(writeFailed());
        if (std::fflush(file.get()) != 0) return fail(writeFailed());
        // LAME rewrites its VBR information frame, skipping the ID3v2 tag ahead of it.
        lame_mp3_tags_fid(gfp, file.get());
        if (std::fflush(file.get()) != 0 || std::ferror(file.get())) return fail(writeFailed());
        return pass;
    };

    // Under a ceiling the encoder's overshoot must not take the file over it: the file is read
    // back as a meter reads it, and encoded again a little quieter while it reads over. Audio
    // whose own samples already pass the ceiling is written as it is, like the WAV of it.
    const std::optional<float> ceiling =
        ceilingDbtp ? std::optional<float>(float(std::pow(10.0, *ceilingDbtp / 20.0)))
                    : std::nullopt;
    float gain = 1.0f;
    for (int attempt = 0;; ++attempt) {
        const double span = ceiling ? kFirstPassProgress : 1.0;
        const double from = attempt == 0 ? 0.0 : kFirstPassProgress;
        const Expected<Pass> pass = encode(gain, from, attempt == 0 ? span : 0.0);
        if (!pass) return failure(pass.error());
        if (!ceiling || pass->sourcePeak > *ceiling || attempt == kMaxCeilingPasses) break;
        const std::optional<float> written = decodedTruePeak(target.temporaryPath());
        if (!written) return fail("could not read back " + path + " to measure its peak");
        if (*written <= *ceiling) break;
        gain *= *ceiling / *written * kCeilingMargin;
    }

    const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    if (std::fclose(file.release()) != 0 || !flushed) return fail(writeFailed());
    if (const auto committed = target.commit(); !committed)
        return fail("could not replace " + path + ": " + committed.error().message);
    if (progress) progress(1.0);
    return {};
}

} // namespace quillbarrow::mp3
