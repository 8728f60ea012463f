#pragma once
// What every application-model test stands on: a QCoreApplication made by the test main (with
// XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR pointed at a fresh folder of its own and numbers in
// the C locale), event pumping until a condition holds, and generated audio files.
#include "support/test_audio.h"

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <functional>
#include <string>

namespace apptest {

// Processes GUI-thread events until `done` holds or `timeout` passes; returns whether it held.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Processes GUI-thread events for `duration`.
void pump(std::chrono::milliseconds duration);

// The folder the test main made for this process (holds config/, data/ and tmp/).
QString sandboxPath();

// A WAV file (32-bit float) of `channels` at `rate` in a folder that lives as long as the process.
std::string writeTestWav(const std::string& name, const testaudio::PlanarChannels& channels,
                         uint32_t rate = 44100);

} // namespace apptest
