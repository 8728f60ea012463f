#pragma once
// Generated audio files the application and view tests share: WAV files (32-bit float) in the
// process's sandbox, written under the name given, 44.1 kHz unless said otherwise.
#include "support/test_audio.h"

#include <QString>

#include <string>

namespace apptest {

// A 440 Hz sine at half scale.
std::string toneWav(const std::string& name, double seconds, int channels = 2);
// Clicks at 124 BPM.
std::string clickTrack(const std::string& name, double seconds, int channels = 2);
// 70 s of music with a tempo and a key: clicks at 125 BPM over a chord progression.
std::string musicFile(const std::string& name, int channels = 2);
// A quiet 220 Hz tone (peak 0.08) under faint hiss.
std::string quietTrack(const std::string& name, double seconds = 12.0);
// `audio` scaled by `gain`.
QString scaledWav(const std::string& name, testaudio::PlanarChannels audio, double gain = 1.0);
// The mix check's mix with every kind of problem planted (testaudio::plantedMix with the
// default plan, at its analysis rate), written once per process as "planted mix.wav".
const QString& plantedMixFile();

} // namespace apptest
