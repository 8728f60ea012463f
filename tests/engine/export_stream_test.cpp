// An export at another sample rate converts block by block as the writer goes: the file must
// hold exactly what converting the whole range at once gives, whatever the read sizes, the
// channel count, or a length whose converted count falls on a half frame.
#include "expected_checks.h"
#include "files/wav_writer.h"
#include "model/resample.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <span>

using namespace quillbarrow;

namespace {

PlanarChannels readFloatWav(const std::string& path, uint32_t* rate) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf) return {};
    std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(sf, interleaved.data(), info.frames);
    sf_close(sf);
    *rate = static_cast<uint32_t>(info.samplerate);
    PlanarChannels out(static_cast<size_t>(info.channels), Channel(info.frames));
    for (size_t i = 0; i < static_cast<size_t>(info.frames); ++i)
        for (size_t c = 0; c < out.size(); ++c) out[c][i] = interleaved[i * out.size() + c];
    return out;
}

struct Case {
    uint32_t from, to;
    size_t frames;
    int channels;
};

// 48 kHz → 44.1 kHz of 80 × an odd number of frames converts to a count ending in a half frame;
// the long cases pass several conversion blocks.
const Case kCases[] = {
    {48000, 44100, 80 * 3001 + 1007, 2}, // a range of 80 × 3001 frames
    {44100, 48000, 400000, 3},
    {44100, 22050, 12345, 1},
    {22050, 96000, 70001, 2},
};

} // namespace

TEST(ExportStream, StreamedConversionEqualsTheWholeConversion) {
    testaudio::TempDir dir;
    for (const auto& c : kCases) {
        const AudioGraph audio =
            testaudio::makeGraph(testaudio::noise(0.5, c.frames, c.channels, 11), c.from);
        // A range that starts inside the audio.
        const uint64_t start = 1000, end = c.frames - 7;
        std::vector<std::span<const float>> range;
        for (const auto& ch : audio.channels) range.emplace_back(ch.data() + start, end - start);
        const PlanarChannels whole = valueOr(resampleViews(range, c.from, c.to));
        ASSERT_FALSE(whole.empty());

        const std::string path = dir.file("out.wav");
        std::string error;
        ASSERT_TRUE(
            succeeded(wav::writeWAV(audio, path, wav::BitDepth::Float32, wav::ChannelMode::Source,
                                    {}, start, end, c.to, nullptr),
                      &error))
            << error;
        uint32_t rate = 0;
        const PlanarChannels written = readFloatWav(path, &rate);
        EXPECT_EQ(rate, c.to);
        EXPECT_EQ(written, whole) << c.from << " -> " << c.to << ", " << c.frames << " frames";

        // Read sizes that fit no block boundary give the same stream.
        auto stream = valueOr(StreamingResampler::create(range, c.from, c.to), &error);
        ASSERT_TRUE(stream) << error;
        PlanarChannels pieces(whole.size());
        std::vector<Channel> block(whole.size(), Channel(7777));
        std::vector<float*> into;
        for (auto& b : block) into.push_back(b.data());
        while (true) {
            const auto n = maybe(stream->read(7777, into), &error);
            ASSERT_TRUE(n) << error;
            if (*n == 0) break;
            for (size_t ch = 0; ch < whole.size(); ++ch)
                pieces[ch].insert(pieces[ch].end(), block[ch].begin(), block[ch].begin() + *n);
        }
        EXPECT_EQ(pieces, whole);
    }
}
