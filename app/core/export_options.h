#pragma once

#include "agent/agent_values.h"

#include <QMap>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace morrowdale {

// One description of an audio export: format, channel layout, sample rate, WAV encoding, MP3
// bit-rate mode and quality, and the frames written. Every export path builds one and hands it
// with a destination to the application state's export. A plain value; the enumerations list
// their cases in display order and their text values are at once display names and stored forms.
struct ExportOptions {
    enum class Format { wav, mp3 };
    enum class Channels { mono, stereo };
    enum class WAVEncoding { pcm16, pcm24, float32 };
    enum class MP3BitRateMode { cbr, vbr };
    enum class MP3Quality { standard, extreme, kbps128, kbps192, kbps256, kbps320 };

    // `entireProject` when absent; a current selection holds its two frames in either order.
    struct Selection {
        int64_t startFrame = 0;
        int64_t endFrame = 0;
        int64_t lower() const { return std::min(startFrame, endFrame); }
        int64_t upper() const { return std::max(startFrame, endFrame); }
        bool operator==(const Selection&) const = default;
    };

    Format format = Format::wav;
    Channels channels = Channels::stereo;
    int64_t sampleRate = 48000;
    WAVEncoding wavEncoding = WAVEncoding::pcm24;
    MP3BitRateMode mp3BitRateMode = MP3BitRateMode::vbr;
    MP3Quality mp3Quality = MP3Quality::standard;
    std::optional<Selection> range; // none = the entire project

    bool operator==(const ExportOptions&) const = default;

    // The writer codes of the engine bridge.
    uint8_t wavBitDepthCode() const; // pcm16 0, pcm24 1, float32 2
    uint8_t channelModeCode() const; // mono 1, stereo 2
    uint8_t bitRateModeCode() const; // cbr 0, vbr 1
    int32_t cbrKbps() const;         // the quality's constant bit rate
    int32_t vbrQuality() const;      // extreme 0, standard 2, the fixed rates 4

    // The given format and rate with the target's standard setting.
    static ExportOptions forGoalTarget(AgentGoal::Target target, Format format, int64_t sampleRate);
    // The agent's closing step ("format", "channels", "wav_bits", "mp3_kbps") as options; the
    // stored format when the parameters do not settle it. Non-finite values count as absent.
    static ExportOptions fromToolParameters(const QMap<QString, double>& parameters,
                                            AgentGoal::Target target, int64_t sampleRate);
    // "Export complete: mix.mp3 (MP3 192 kbps, 7.0 MB) saved to Music".
    static QString completionSummary(const QString& fileName, const QString& folderName,
                                     const ExportOptions& options, int64_t byteCount);
    // The stored export folder, none when no folder was stored.
    static std::optional<QString> savedFolder();
};

QString formatText(ExportOptions::Format value);
QString channelsText(ExportOptions::Channels value);
QString wavEncodingText(ExportOptions::WAVEncoding value);
QString mp3QualityText(ExportOptions::MP3Quality value);
int32_t kbps(ExportOptions::MP3Quality quality);

// The folder an export starts from: the stored folder, else the user's Documents folder, else
// the home folder.
QString defaultExportFolder();

} // namespace morrowdale
