#pragma once

#include <QList>
#include <QString>

#include <cstdint>

namespace morrowdale {

// The values the Export Audio sheet computes from what it shows: its sample-rate choices and
// their labels, and the file name that follows the format. Pure functions.
namespace exportdialog {

// 44100, 48000, 88200, 96000 and the source rate, each once, ascending.
QList<int64_t> sampleRateOptions(int64_t sourceRate);
// "44.1 kHz", "48 kHz", with " (source)" when the rate is the source's.
QString sampleRateLabel(int64_t rate, bool isSource);
// `name` with the text after its last "." replaced by `extension` ("mix" gains ".mp3").
QString replacingExtension(const QString& name, const QString& extension);
// Export is offered only while the name holds more than spaces and tabs.
bool isBlankFileName(const QString& name);

} // namespace exportdialog
} // namespace morrowdale
