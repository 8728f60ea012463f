/*
 * Synthesises test signals and writes them as WAV files, returning the path for a test to open.
 * Lengths in seconds become frame counts at the shared rate, with any fraction of a frame cut off.
 * The costlier signals are kept in function statics, so repeated calls in one process do not build
 * them again.
 */
#include "support/test_files.h"

#include "support/app_test_support.h"
#include "support/mix_signals.h"
#include "support/music_signals.h"

namespace apptest {

namespace {
constexpr uint32_t kRate = 44100;
} // namespace

std::string toneWav(const std::string& name, double seconds, int channels) {
    return writeTestWav(
        name, testaudio::sine(440.0, 0.5, kRate, static_cast<size_t>(seconds * kRate), channels),
        kRate);
}

std::string clickTrack(const std::string& name, double seconds, int channels) {
    return writeTestWav(
        name, testaudio::clicks(124.0, kRate, static_cast<size_t>(seconds * kRate), channels));
}

std::string musicFile(const std::string& name, int channels) {
    // Only the mono samples are cached; each call still writes a file under its own name.
    static std::vector<float> music;
    if (music.empty()) {
        music = testaudio::clicks(125.0, kRate, 70 * kRate, 1)[0];
        const auto chords = testaudio::chordProgression(9, true, kRate, 70.0);
        // The loop runs to the length of the clicks, so the chords must be at least as long; both
        // are asked for 70 s.
        for (size_t i = 0; i < music.size(); ++i) music[i] = 0.6f * music[i] + chords[i];
    }
    return writeTestWav(name, testaudio::PlanarChannels(channels, music), kRate);
}

std::string quietTrack(const std::string& name, double seconds) {
    auto tone = testaudio::sine(220.0, 0.08, kRate, size_t(seconds * kRate));
    const auto hiss = testaudio::noise(0.01, tone[0].size());
    // Every channel gets the same hiss, so the channels stay identical if the tone's are.
    for (size_t c = 0; c < tone.size(); ++c)
        for (size_t i = 0; i < tone[c].size(); ++i) tone[c][i] += hiss[c][i];
    return writeTestWav(name, tone, kRate);
}

// Takes the audio by value, so scaling leaves the caller's samples alone. Results beyond full
// scale are not clamped here.
QString scaledWav(const std::string& name, testaudio::PlanarChannels audio, double gain) {
    for (auto& c : audio)
        for (float& v : c) v = static_cast<float>(v * gain);
    return QString::fromStdString(writeTestWav(name, audio, kRate));
}

const QString& plantedMixFile() {
    static const QString path = QString::fromStdString(
        writeTestWav("planted mix.wav", testaudio::PlanarChannels{testaudio::plantedMix({})},
                     testaudio::kMixRate));
    return path;
}

} // namespace apptest
