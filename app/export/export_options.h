#pragma once

#include "agent/agent_values.h"

#include <QMap>
#include <QString>

#include <algorithm>
#include <array>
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
    // Stores the folder's absolute path; none removes the stored folder.
    static void saveFolder(const std::optional<QString>& folder);

    // The stored settings for `target` at `sampleRate`, range `entireProject`. When the settings
    // were last stored for another target (or never), the target's standard is stored first and
    // returned with the stored format kept.
    static ExportOptions load(AgentGoal::Target target, int64_t sampleRate);
    // Stores the five settings and the target they were stored for.
    static void save(const ExportOptions& options, AgentGoal::Target target);
};

// Every case of each enumeration, in display order.
inline constexpr std::array kAllFormats{ExportOptions::Format::wav, ExportOptions::Format::mp3};
inline constexpr std::array kAllChannels{ExportOptions::Channels::mono,
                                         ExportOptions::Channels::stereo};
inline constexpr std::array kAllWAVEncodings{ExportOptions::WAVEncoding::pcm16,
                                             ExportOptions::WAVEncoding::pcm24,
                                             ExportOptions::WAVEncoding::float32};
inline constexpr std::array kAllMP3BitRateModes{ExportOptions::MP3BitRateMode::cbr,
                                                ExportOptions::MP3BitRateMode::vbr};
inline constexpr std::array kAllMP3Qualities{
    ExportOptions::MP3Quality::standard, ExportOptions::MP3Quality::extreme,
    ExportOptions::MP3Quality::kbps128,  ExportOptions::MP3Quality::kbps192,
    ExportOptions::MP3Quality::kbps256,  ExportOptions::MP3Quality::kbps320};

QString formatText(ExportOptions::Format value);
QString channelsText(ExportOptions::Channels value);
QString wavEncodingText(ExportOptions::WAVEncoding value);
QString mp3BitRateModeText(ExportOptions::MP3BitRateMode value);
QString mp3QualityText(ExportOptions::MP3Quality value);
int32_t kbps(ExportOptions::MP3Quality quality);

// The folder an export starts from: the stored folder, else the user's Documents folder, else
// the home folder.
QString defaultExportFolder();

} // namespace morrowdale
