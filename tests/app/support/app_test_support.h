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

// How long a test waits for an event before it calls the wait a hang. Only a guard: a test waits
// for the event it means, and a loaded machine (or a two-core one running the suite beside other
// work) may take many times as long as an idle one, so the deadline says nothing about speed.
inline constexpr std::chrono::milliseconds kHangDeadline = std::chrono::minutes(3);

// Processes GUI-thread events until `done` holds or `timeout` passes; returns whether it held.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = kHangDeadline);

// Processes GUI-thread events for `duration`.
void pump(std::chrono::milliseconds duration);

// The folder the test main made for this process (holds config/, data/ and tmp/).
QString sandboxPath();

// A WAV file (32-bit float) of `channels` at `rate` in a folder that lives as long as the process.
std::string writeTestWav(const std::string& name, const testaudio::PlanarChannels& channels,
                         uint32_t rate = 44100);

} // namespace apptest
