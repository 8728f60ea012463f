#pragma once

// Signals and files the tests build for themselves: tones, noise, click tracks and silence,
// written to a private temporary folder. No audio file is committed.

#include "model/audio_graph.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace testaudio {

using quillbarrow::PlanarChannels;

PlanarChannels silence(size_t frames, int channels = 2);
// amplitude is linear peak; phase in radians.
PlanarChannels sine(double freq, double amplitude, uint32_t rate, size_t frames, int channels = 2,
                    double phase = 0.0);
// Uniform white noise in [−amplitude, amplitude], the same for a given seed.
PlanarChannels noise(double amplitude, size_t frames, int channels = 2, uint32_t seed = 1);
// Short decaying clicks (2 ms) at a tempo, the first at frame `offset`.
PlanarChannels clicks(double bpm, uint32_t rate, size_t frames, int channels = 2, size_t offset = 0,
                      double amplitude = 0.9);

// A folder removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

enum class WavFormat { Pcm16, Pcm24, Pcm32, Float };

// An audio model holding `channels` at `rate`.
quillbarrow::AudioGraph makeGraph(PlanarChannels channels, uint32_t rate = 44100);

// The bytes of a file (empty when it cannot be read).
std::vector<uint8_t> fileBytes(const std::string& path);

// Writes a WAV with libsndfile; throws on failure.
void writeWav(const std::string& path, const PlanarChannels& channels, uint32_t rate,
              WavFormat format = WavFormat::Float);

// Runs a shell command (e.g. ffmpeg making an MP3 from a WAV); returns its exit status.
int run(const std::string& command);

// The message of the run-time error f() throws; empty when it throws none.
template <typename F> std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// True when every sample of a and b differs by at most tolerance (and shapes agree).
bool nearlyEqual(const PlanarChannels& a, const PlanarChannels& b, float tolerance);

} // namespace testaudio
