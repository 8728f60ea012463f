#include "model/audio_graph.h"

#include "model/available_cores.h"
#include "model/memory_advice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <thread>

namespace quillbarrow {

namespace {

constexpr float kSmoothing = 0.85f;
constexpr float kSmoothingInput = 1.0f - kSmoothing; // 0.14999998 in single precision

std::vector<float> channelMean(const PlanarChannels& channels) {
    const size_t n = channels.front().size();
    const float scale = 1.0f / static_cast<float>(channels.size());
    std::vector<float> mean(n);
    for (size_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (const auto& ch : channels) sum += ch[i];
        mean[i] = sum * scale;
    }
    return mean;
}

// Below the analysis rate there is nothing to smooth away: interpolate linearly up to it.
std::vector<float> upsampleToAnalysisRate(const std::vector<float>& mean, uint32_t sampleRate) {
    const double step = static_cast<double>(sampleRate) / kAnalysisRate;
    const size_t outCount = static_cast<size_t>(std::ceil(static_cast<double>(mean.size()) / step));
    std::vector<float> out(outCount);
    for (size_t j = 0; j < outCount; ++j) {
        const double pos = static_cast<double>(j) * step;
        const size_t i = static_cast<size_t>(pos);
        const double frac = pos - static_cast<double>(i);
        const float a = mean[i];
        const float b = i + 1 < mean.size() ? mean[i + 1] : a;
        out[j] = static_cast<float>(a + (b - a) * frac);
    }
    return out;
}

// Above the analysis rate: the one-pole smoothing runs over every frame and the frames
// floor(j·ratio) are kept, with the mean, smoothing and decimation fused so an hour of audio
// needs no full-rate temporary.
//
// The smoothing is a serial recurrence, but its memory fades fast (0.85^1024 is far below one
// float step), so fixed chunks are run in parallel from a warm-up that starts at zero. A chunk's
// result is exact when its warmed-up state equals the previous chunk's true final state; the
// rare chunk where it does not is recomputed from the true state. The result is therefore
// bit-identical to one serial pass, whatever the number of threads.
struct ChunkPlan {
    uint64_t begin = 0, end = 0; // frames
    uint64_t firstKept = 0;      // index of the first kept sample at or after begin
    double acc = 0.0;            // the decimation accumulator before that sample
    float warmState = 0.0f;      // state before `begin` as the warm-up found it
    float endState = 0.0f;       // state after frame end − 1
};

constexpr uint64_t kChunkFrames = uint64_t{1} << 21;
constexpr uint64_t kWarmupFrames = 1024;

float frameMean(const PlanarChannels& channels, uint64_t i, float scale) {
    float sum = 0.0f;
    for (const auto& ch : channels) sum += ch[i];
    return sum * scale;
}

void runChunk(const PlanarChannels& channels, float scale, double ratio, ChunkPlan& chunk, float y,
              float* out) {
    uint64_t j = chunk.firstKept;
    double acc = chunk.acc;
    uint64_t keep = static_cast<uint64_t>(std::floor(acc));
    for (uint64_t i = chunk.begin; i < chunk.end; ++i) {
        y = kSmoothing * y + kSmoothingInput * frameMean(channels, i, scale);
        if (i == keep) {
            out[j++] = y;
            acc += ratio;
            keep = static_cast<uint64_t>(std::floor(acc));
        }
    }
    chunk.endState = y;
}

// `keptFrames` frames at the start are known unchanged since `out` and `chunkEnds` (the state
// after each chunk) were made: the chunks wholly inside them are not run again.
void smoothAndDecimate(const PlanarChannels& channels, double ratio, std::vector<float>& out,
                       std::vector<float>& chunkEnds, uint64_t keptFrames) {
    const uint64_t n = channels.front().size();
    const float scale = 1.0f / static_cast<float>(channels.size());

    // The decimation accumulator is a serial double sum too: walk it once (cheap) to find
    // where each chunk's kept samples start, and how many there are in all.
    std::vector<ChunkPlan> chunks;
    uint64_t j = 0;
    double acc = 0.0;
    uint64_t keep = 0;
    for (uint64_t begin = 0; begin < n; begin += kChunkFrames) {
        while (keep < begin) {
            acc += ratio;
            keep = static_cast<uint64_t>(std::floor(acc));
            ++j;
        }
        ChunkPlan chunk;
        chunk.begin = begin;
        chunk.end = std::min(n, begin + kChunkFrames);
        chunk.firstKept = j;
        chunk.acc = acc;
        chunks.push_back(chunk);
    }
    while (keep < n) {
        acc += ratio;
        keep = static_cast<uint64_t>(std::floor(acc));
        ++j;
    }
    // Whole chunks that end inside the kept frames hold the same samples as before, at the same
    // indices, with the same state after them. (A short last chunk ended on another frame.)
    size_t reused = 0;
    while (reused < chunks.size() && reused < chunkEnds.size() &&
           chunks[reused].end <= keptFrames &&
           chunks[reused].end == chunks[reused].begin + kChunkFrames)
        ++reused;
    if ((reused < chunks.size() ? chunks[reused].firstKept : j) > out.size()) reused = 0;
    for (size_t k = 0; k < reused; ++k) chunks[k].endState = chunkEnds[k];
    if (reused == 0) out.clear(); // nothing to keep: a growing buffer need not copy it
    if (out.capacity() < j) {
        // A little spare room so the next refill after an insert still fits in place.
        out.reserve(j + j / 64);
        // Fresh memory for a long mix: mapped in 2 MiB pages, its first touch costs a fraction.
        adviseHugePages(out.data(), out.capacity() * sizeof(float));
    }
    out.resize(j);

    auto work = [&](size_t k) {
        ChunkPlan& chunk = chunks[k];
        float y = 0.0f;
        if (chunk.begin > 0) {
            for (uint64_t i = chunk.begin - std::min(chunk.begin, kWarmupFrames); i < chunk.begin;
                 ++i)
                y = kSmoothing * y + kSmoothingInput * frameMean(channels, i, scale);
            chunk.warmState = y;
        }
        runChunk(channels, scale, ratio, chunk, y, out.data());
    };
    std::atomic<size_t> next{reused};
    auto worker = [&] {
        for (size_t k = next++; k < chunks.size(); k = next++) work(k);
    };
    std::vector<std::thread> threads;
    const size_t wanted = std::min<size_t>(std::min(availableCores(), 8u), chunks.size() - reused);
    for (size_t t = 1; t < wanted; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // fewer workers; the calling thread still does all that is left
        }
    }
    worker();
    for (auto& t : threads) t.join();

    for (size_t k = std::max<size_t>(reused, 1); k < chunks.size(); ++k)
        if (chunks[k].warmState != chunks[k - 1].endState)
            runChunk(channels, scale, ratio, chunks[k], chunks[k - 1].endState, out.data());
    chunkEnds.resize(chunks.size());
    for (size_t k = 0; k < chunks.size(); ++k) chunkEnds[k] = chunks[k].endState;
}

void mixDownInto(const PlanarChannels& channels, uint32_t sampleRate, std::vector<float>& out,
                 std::vector<float>& chunkEnds, uint64_t keptFrames) {
    if (channels.empty() || sampleRate == 0 || channels.front().empty()) {
        out.clear();
        chunkEnds.clear();
        return;
    }
    if (sampleRate <= kAnalysisRate) {
        chunkEnds.clear();
        out = sampleRate == kAnalysisRate
                  ? channelMean(channels)
                  : upsampleToAnalysisRate(channelMean(channels), sampleRate);
        return;
    }
    smoothAndDecimate(channels, static_cast<double>(sampleRate) / kAnalysisRate, out, chunkEnds,
                      keptFrames);
}
} // namespace

std::vector<float> mixDownForAnalysis(const PlanarChannels& channels, uint32_t sampleRate) {
    std::vector<float> out;
    mixDownForAnalysisInto(channels, sampleRate, out);
    return out;
}

void mixDownForAnalysisInto(const PlanarChannels& channels, uint32_t sampleRate,
                            std::vector<float>& out) {
    std::vector<float> chunkEnds;
    mixDownInto(channels, sampleRate, out, chunkEnds, 0);
}

const std::vector<float>& AudioGraph::monoAnalysisBuffer() const {
    return monoAnalysisChannels().front();
}

const PlanarChannels& AudioGraph::monoAnalysisChannels() const {
    return *sharedMonoAnalysisChannels();
}

std::shared_ptr<const PlanarChannels> AudioGraph::sharedMonoAnalysisChannels() const {
    std::lock_guard lock(monoMutex_);
    if (monoRevision_ != revision) {
        const uint64_t kept = monoKeptRevision_ == revision ? monoKeptFrames_ : 0;
        // Refill in place: the old buffer's pages are already mapped, fresh ones cost more
        // than the mix-down itself on a long mix. A buffer still handed out is left to its
        // holder; the refill goes to a new one, from a copy where it keeps a part. (Handles are
        // only made under this mutex, so a count of one cannot grow meanwhile.)
        if (monoChannels_.use_count() > 1)
            monoChannels_ = kept > 0 ? std::make_shared<PlanarChannels>(*monoChannels_)
                                     : std::make_shared<PlanarChannels>(1);
        mixDownInto(channels, sampleRate, monoChannels_->front(), monoChunkEnds_, kept);
        monoRevision_ = revision;
    }
    return monoChannels_;
}

void AudioGraph::keepMonoBefore(uint64_t frame) {
    std::lock_guard lock(monoMutex_);
    if (monoRevision_ == revision - 1)
        monoKeptFrames_ = frame;
    else if (monoKeptRevision_ == revision - 1)
        monoKeptFrames_ = std::min(monoKeptFrames_, frame); // a second change before a refill
    else
        monoKeptFrames_ = 0;
    monoKeptRevision_ = revision;
}

bool AudioGraph::cutRange(uint64_t from, uint64_t to) {
    if (channels.empty() || channels.front().empty() || from >= to || channels.front().size() < to)
        return false;
    for (auto& ch : channels)
        ch.erase(ch.begin() + static_cast<ptrdiff_t>(from),
                 ch.begin() + static_cast<ptrdiff_t>(to));
    ++revision;
    return true;
}

PlanarChannels AudioGraph::copyRange(uint64_t from, uint64_t to) const {
    if (channels.empty() || channels.front().empty() || from >= to || channels.front().size() < to)
        return {};
    PlanarChannels out;
    out.reserve(channels.size());
    for (const auto& ch : channels)
        out.emplace_back(ch.begin() + static_cast<ptrdiff_t>(from),
                         ch.begin() + static_cast<ptrdiff_t>(to));
    return out;
}

bool AudioGraph::pasteAt(uint64_t frame, const PlanarChannels& data) {
    if (data.empty()) return false;
    if (channels.empty()) {
        if (sampleRate == 0) return false;
        channels = data;
        ++revision;
        return true;
    }
    if (data.size() != channels.size() || frame > channels.front().size()) return false;
    for (size_t c = 0; c < channels.size(); ++c)
        channels[c].insert(channels[c].begin() + static_cast<ptrdiff_t>(frame), data[c].begin(),
                           data[c].end());
    ++revision;
    return true;
}

double AudioGraph::durationSeconds() const {
    if (sampleRate == 0) return 0.0;
    return static_cast<double>(frameCount()) / static_cast<double>(sampleRate);
}

} // namespace quillbarrow
