/*
 * Builds test signals in memory and puts them where code can read them. The tone and the clicks
 * are computed once and copied to every channel, while the noise draws each channel separately. A
 * signal can then be wrapped in a model or written as a WAV into a temporary folder. The only
 * state kept between calls is the counter that numbers those folders.
 */
#include "test_audio.h"

#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace testaudio {

PlanarChannels silence(size_t frames, int channels) {
    return PlanarChannels(static_cast<size_t>(channels), std::vector<float>(frames, 0.0f));
}

PlanarChannels sine(double freq, double amplitude, uint32_t rate, size_t frames, int channels,
                    double phase) {
    std::vector<float> ch(frames);
    const double w = 2.0 * std::numbers::pi * freq / rate;
    for (size_t i = 0; i < frames; ++i)
        ch[i] = static_cast<float>(amplitude * std::sin(w * static_cast<double>(i) + phase));
    return PlanarChannels(static_cast<size_t>(channels), ch);
}

PlanarChannels noise(double amplitude, size_t frames, int channels, uint32_t seed) {
    std::mt19937 rng(seed);
    // One generator runs on from channel to channel, so the channels differ, yet the first is the
    // same however many are asked for.
    std::uniform_real_distribution<float> dist(static_cast<float>(-amplitude),
                                               static_cast<float>(amplitude));
    PlanarChannels out(static_cast<size_t>(channels), std::vector<float>(frames));
    for (auto& ch : out)
        for (auto& s : ch) s = dist(rng);
    return out;
}

PlanarChannels clicks(double bpm, uint32_t rate, size_t frames, int channels, size_t offset,
                      double amplitude) {
    std::vector<float> ch(frames, 0.0f);
    // Kept fractional, with only each start rounded, so that the tempo does not drift: 128 BPM at
    // 44100 Hz gives 20671.875 frames, and the clicks start at 0, 20672, 41344 and 62016. The
    // tempo must be positive for the loop to advance.
    const double period = 60.0 / bpm * rate;
    const size_t clickLen = rate / 500; // 2 ms
    for (double pos = static_cast<double>(offset); pos < static_cast<double>(frames);
         pos += period) {
        const size_t start = static_cast<size_t>(std::llround(pos));
        // The second bound cuts short a click that runs past the end.
        for (size_t k = 0; k < clickLen && start + k < frames; ++k)
            ch[start + k] =
                static_cast<float>(amplitude * std::exp(-5.0 * static_cast<double>(k) / clickLen) *
                                   ((k % 2) ? -1.0 : 1.0));
    }
    return PlanarChannels(static_cast<size_t>(channels), ch);
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    // The process id keeps parallel test processes apart, the counter the folders within one
    // process.
    path_ = std::filesystem::temp_directory_path() /
            ("morrowdale-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    // An earlier process with the same id may have left a folder of this name.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The overload taking an error code does not throw on a failed removal, which in a destructor
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void writeWav(const std::string& path, const PlanarChannels& channels, uint32_t rate,
              WavFormat format) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(channels.size());
    int sub = SF_FORMAT_FLOAT;
    switch (format) {
    case WavFormat::Pcm16:
        sub = SF_FORMAT_PCM_16;
        break;
    case WavFormat::Pcm24:
        sub = SF_FORMAT_PCM_24;
        break;
    case WavFormat::Pcm32:
        sub = SF_FORMAT_PCM_32;
        break;
    case WavFormat::Float:
        sub = SF_FORMAT_FLOAT;
        break;
    }
    info.format = SF_FORMAT_WAV | sub;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error("writeWav: " + std::string(sf_strerror(nullptr)));
    // Must come before the first write. The PEAK chunk carries a time stamp, so equal audio could
    // otherwise give different bytes.
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Samples beyond full scale saturate in the integer formats instead of wrapping round.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const size_t frames = channels.empty() ? 0 : channels.front().size();
    std::vector<float> inter(frames * channels.size());
    // Interleaves by frame: in stereo, the right sample of frame 3 lands at 3 × 2 + 1 = 7.
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels.size(); ++c)
            inter[i * channels.size() + c] = channels[c][i];
    sf_writef_float(f, inter.data(), static_cast<sf_count_t>(frames));
    sf_close(f);
}

quillbarrow::AudioGraph makeGraph(PlanarChannels channels, uint32_t rate) {
    quillbarrow::AudioGraph g;
    g.sampleRate = rate;
    g.channels = std::move(channels);
    return g;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

bool nearlyEqual(const PlanarChannels& a, const PlanarChannels& b, float tolerance) {
    if (a.size() != b.size()) return false;
    for (size_t c = 0; c < a.size(); ++c) {
        // Checked before the samples, as b is indexed by a's length.
        if (a[c].size() != b[c].size()) return false;
        for (size_t i = 0; i < a[c].size(); ++i)
            if (std::fabs(a[c][i] - b[c][i]) > tolerance) return false;
    }
    return true;
}

} // namespace testaudio
