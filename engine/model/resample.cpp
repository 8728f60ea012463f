// Sample-rate conversion with libsoxr at high quality, one converter per channel.
#include "model/resample.h"

#include <soxr.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace quillbarrow {
namespace {

// Input fed to the converter per call: one whole-signal call is many times slower than
// blocks of this size.
constexpr size_t kInputBlockFrames = 32768;
// Output room beyond the nominal length, so the converter's last frames always fit.
constexpr size_t kOutputHeadroomFrames = 64;
// Channels shorter than this are converted one after the other: a thread costs more.
constexpr size_t kParallelMinFrames = 1 << 18;

// Converts one channel into `out` (already sized to its capacity); returns the frames produced,
// or the reason there are none.
Expected<size_t> convertChannel(std::span<const float> in, double sourceRate, double targetRate,
                                std::vector<float>& out) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread per converter: libsoxr's own threading is erratic under load.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t failure = nullptr;
    soxr_t soxr = soxr_create(sourceRate, targetRate, 1, &failure, &io, &quality, &runtime);
    if (!soxr)
        return quillbarrow::failure(ErrorCode::invalidArgument,
                                    std::string("soxr_create failed (") +
                                        (failure ? failure : "unknown") + ")");
    size_t position = 0; // input frames consumed
    size_t produced = 0; // output frames written
    const size_t capacity = out.size();
    while (produced < capacity) {
        const size_t n = std::min(in.size() - position, kInputBlockFrames);
        // A null block marks the end of the input; soxr then drains what it holds.
        const float* block = n > 0 ? in.data() + position : nullptr;
        size_t used = 0, made = 0;
        failure =
            soxr_process(soxr, block, n, &used, out.data() + produced, capacity - produced, &made);
        if (failure) break;
        position += used;
        produced += made;
        if (n == 0 && made == 0) break;
    }
    soxr_delete(soxr);
    if (failure)
        return quillbarrow::failure(ErrorCode::invalidArgument,
                                    std::string("soxr_process failed (") + failure + ")");
    return produced;
}

bool outputFitsInMemory(size_t framesPerChannel, size_t channels) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return true;
    const double bytes = double(framesPerChannel) * double(channels) * sizeof(float);
    return bytes < double(pages) * double(pageSize);
}

Expected<PlanarChannels> convertViews(const std::vector<std::span<const float>>& channels,
                                      uint32_t sourceRate, uint32_t targetRate) {
    auto fail = [](std::string message) {
        return failure(ErrorCode::invalidArgument, std::move(message));
    };
    if (sourceRate == 0 || targetRate == 0 || channels.empty())
        return fail("resamplePCM: empty input or zero rate");

    const size_t frames = channels.front().size();
    if (sourceRate == targetRate) {
        PlanarChannels copy(channels.size());
        for (size_t c = 0; c < channels.size(); ++c) {
            copy[c].assign(frames, 0.0f);
            const size_t n = std::min(frames, channels[c].size());
            std::copy_n(channels[c].begin(), n, copy[c].begin());
        }
        return copy;
    }

    const double nominal = std::round(double(targetRate) * double(frames) / double(sourceRate));
    const size_t capacity = size_t(nominal) + kOutputHeadroomFrames;
    // An absurd rate would ask for more memory than the machine has: refuse it rather than
    // let the process be killed while the buffers fill.
    if (!outputFitsInMemory(capacity, channels.size())) return fail("resamplePCM: malloc failed");
    PlanarChannels out(channels.size());

    // The audio model keeps its channels equally long; should one be shorter, it is read as if
    // padded with silence rather than past its end.
    std::vector<std::vector<float>> padded(channels.size());
    std::vector<std::span<const float>> inputs(channels.begin(), channels.end());
    for (size_t c = 0; c < channels.size(); ++c) {
        if (inputs[c].size() >= frames) {
            inputs[c] = inputs[c].first(frames);
            continue;
        }
        padded[c].assign(frames, 0.0f);
        std::copy(inputs[c].begin(), inputs[c].end(), padded[c].begin());
        inputs[c] = padded[c];
    }

    std::vector<std::optional<size_t>> produced(channels.size());
    std::vector<std::string> messages(channels.size());
    auto convert = [&](size_t c) {
        try {
            // Each worker fills its own output, so the first touch of that memory runs in
            // parallel too.
            out[c].assign(capacity, 0.0f);
            Expected<size_t> made = convertChannel(inputs[c], sourceRate, targetRate, out[c]);
            if (made)
                produced[c] = *made;
            else
                messages[c] = made.error().message;
        } catch (const std::bad_alloc&) {
            messages[c] = "malloc failed";
        }
    };
    const size_t workers =
        frames < kParallelMinFrames
            ? 1
            : std::min<size_t>(channels.size(), std::max(1u, std::thread::hardware_concurrency()));
    if (workers <= 1) {
        for (size_t c = 0; c < channels.size(); ++c) convert(c);
    } else {
        // Independent channels, independent converters: worker w takes channels w, w + W, …
        // A worker that cannot be started leaves its channels to the calling thread.
        std::vector<std::thread> threads;
        std::vector<bool> started(workers, true);
        for (size_t w = 1; w < workers; ++w) {
            try {
                threads.emplace_back([&, w] {
                    for (size_t c = w; c < channels.size(); c += workers) convert(c);
                });
            } catch (const std::system_error&) {
                started[w] = false;
            }
        }
        for (size_t w = 0; w < workers; ++w)
            if (w == 0 || !started[w])
                for (size_t c = w; c < channels.size(); c += workers) convert(c);
        for (auto& t : threads) t.join();
    }

    size_t length = capacity;
    for (size_t c = 0; c < channels.size(); ++c) {
        if (!produced[c]) return fail("resamplePCM: " + messages[c]);
        length = std::min(length, *produced[c]);
    }
    for (auto& channel : out) channel.resize(length);
    return out;
}

} // namespace

Expected<PlanarChannels> resampleViews(const std::vector<std::span<const float>>& channels,
                                       uint32_t sourceRate, uint32_t targetRate) {
    try {
        return convertViews(channels, sourceRate, targetRate);
    } catch (const std::bad_alloc&) {
        return failure(ErrorCode::invalidArgument, "resamplePCM: malloc failed");
    }
}

Expected<PlanarChannels> resamplePCM(const PlanarChannels& channels, uint32_t sourceRate,
                                     uint32_t targetRate) {
    std::vector<std::span<const float>> views(channels.begin(), channels.end());
    return resampleViews(views, sourceRate, targetRate);
}

} // namespace quillbarrow

namespace quillbarrow {

struct StreamingResampler::Channel {
    soxr_t soxr = nullptr;
    std::span<const float> in;
    size_t position = 0; // input frames consumed
    bool drained = false;
    std::string failure;

    ~Channel() {
        if (soxr) soxr_delete(soxr);
    }

    // Fills out[0 … count) as far as the stream goes, in the input blocks resampleViews uses.
    size_t read(size_t count, float* out) {
        size_t got = 0;
        while (got < count && !drained) {
            const size_t n = std::min(in.size() - position, kInputBlockFrames);
            const float* block = n > 0 ? in.data() + position : nullptr;
            size_t used = 0, made = 0;
            if (soxr_error_t e =
                    soxr_process(soxr, block, n, &used, out + got, count - got, &made)) {
                failure = std::string("soxr_process failed (") + e + ")";
                return got;
            }
            position += used;
            got += made;
            if (n == 0 && made == 0) drained = true;
        }
        return got;
    }
};

Expected<std::unique_ptr<StreamingResampler>>
StreamingResampler::create(std::vector<std::span<const float>> channels, uint32_t sourceRate,
                           uint32_t targetRate) {
    auto fail = [](std::string message) {
        return failure(ErrorCode::invalidArgument, std::move(message));
    };
    if (sourceRate == 0 || targetRate == 0 || channels.empty())
        return fail("resamplePCM: empty input or zero rate");
    std::unique_ptr<StreamingResampler> stream(new StreamingResampler);
    const size_t frames = channels.front().size();
    stream->expected_ =
        static_cast<uint64_t>(std::round(double(targetRate) * double(frames) / double(sourceRate)));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    for (const auto& view : channels) {
        auto channel = std::make_unique<Channel>();
        // Every channel is read as long as the first; the callers keep them equally long.
        channel->in = view.first(std::min(view.size(), frames));
        soxr_error_t failure = nullptr;
        channel->soxr = soxr_create(sourceRate, targetRate, 1, &failure, &io, &quality, &runtime);
        if (!channel->soxr)
            return fail(std::string("resamplePCM: soxr_create failed (") +
                        (failure ? failure : "unknown") + ")");
        stream->channels_.push_back(std::move(channel));
    }
    return stream;
}

StreamingResampler::~StreamingResampler() = default;

Expected<size_t> StreamingResampler::read(size_t count, const std::vector<float*>& out) {
    if (ended_ || count == 0) return size_t{0};
    std::vector<size_t> got(channels_.size(), 0);
    auto convert = [&](size_t c) { got[c] = channels_[c]->read(count, out[c]); };
    // Short blocks are converted one channel after the other: a thread costs more.
    const bool parallel = count >= kParallelMinFrames / 8;
    std::vector<std::thread> threads;
    size_t c = 1;
    for (; parallel && c < channels_.size(); ++c) {
        try {
            threads.emplace_back(convert, c);
        } catch (const std::system_error&) {
            break; // the calling thread converts what no thread took
        }
    }
    for (size_t rest = c; rest < channels_.size(); ++rest) convert(rest);
    convert(0);
    for (auto& t : threads) t.join();
    for (const auto& channel : channels_)
        if (!channel->failure.empty())
            return failure(ErrorCode::invalidArgument, "resamplePCM: " + channel->failure);
    // The stream ends with its shortest channel, as resampleViews cuts every channel to it.
    const size_t n = *std::min_element(got.begin(), got.end());
    if (n < count) ended_ = true;
    return n;
}

} // namespace quillbarrow
