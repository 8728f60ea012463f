/*
 * Keeps export choices in QSettings and turns goal targets, agent parameters and stored text into
 * ExportOptions values. The settings are shared state: load reads them for one target and, when
 * they were last stored for another, has save overwrite them with forGoalTarget's standard. save
 * writes the display texts, and load matches them back exactly. fromToolParameters starts from the
 * same standard and overrides it parameter by parameter, storing nothing. defaultExportFolder asks
 * savedFolder first and otherwise leaves the choice to unstoredExportFolder.
 */
#include "export/export_options.h"

#include "base/number_format.h"
#include "export/export_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <array>
#include <cmath>
#include <cstdlib>

namespace morrowdale {

namespace {

constexpr double kBytesPerMB = 1e6; // the decimal megabyte
// Changing a key leaves the value stored under the old one unread, so the user's earlier choice is
// lost to load.
const QString kFormatKey = u"quillbarrow.export.format"_qs;
const QString kChannelsKey = u"quillbarrow.export.channels"_qs;
const QString kWAVEncodingKey = u"quillbarrow.export.wavEncoding"_qs;
const QString kBitRateModeKey = u"quillbarrow.export.mp3BitRateMode"_qs;
const QString kQualityKey = u"quillbarrow.export.mp3Quality"_qs;
const QString kLastResetTargetKey = u"quillbarrow.export.lastResetTarget"_qs;
const QString kFolderKey = u"quillbarrow.export.folder"_qs;

// The case whose text value is exactly `text`, else `fallback`.
template <typename Enum, size_t N>
Enum parsed(const QVariant& stored, const std::array<Enum, N>& cases, QString (*text)(Enum),
            Enum fallback) {
    // A missing key gives an invalid QVariant. Matching is by display text, so rewording a case's
    // text sends values stored with the old wording to the fallback too.
    if (!stored.isValid()) return fallback;
    const QString value = stored.toString();
    for (const Enum c : cases)
        if (text(c) == value) return c;
    return fallback;
}

// The integer nearest to x, halves away from zero; none for values no 64-bit integer holds.
std::optional<int64_t> nearest(const QMap<QString, double>& p, const QString& key) {
    const auto it = p.find(key);
    if (it == p.end() || !std::isfinite(*it)) return std::nullopt;
    const double r = std::round(*it);
    // The bound sits just inside the int64_t range of about 9.22e18, because casting a double
    // outside that range is undefined behaviour.
    if (r < -9.2e18 || r > 9.2e18) return std::nullopt;
    return static_cast<int64_t>(r);
}

// A missing or unknown value reads as WAV. The literal must stay equal to what formatText gives
// for mp3, or a stored MP3 choice would come back as WAV.
ExportOptions::Format storedFormat() {
    return QSettings().value(kFormatKey).toString() == u"MP3"_qs ? ExportOptions::Format::mp3
                                                                 : ExportOptions::Format::wav;
}

} // namespace

QString formatText(ExportOptions::Format value) {
    return value == ExportOptions::Format::mp3 ? u"MP3"_qs : u"WAV"_qs;
}

QString channelsText(ExportOptions::Channels value) {
    return value == ExportOptions::Channels::mono ? u"Mono"_qs : u"Stereo"_qs;
}

QString wavEncodingText(ExportOptions::WAVEncoding value) {
    switch (value) {
    case ExportOptions::WAVEncoding::pcm16:
        return u"Signed 16-bit PCM"_qs;
    case ExportOptions::WAVEncoding::pcm24:
        return u"Signed 24-bit PCM"_qs;
    case ExportOptions::WAVEncoding::float32:
        return u"32-bit float"_qs;
    }
    return {};
}

QString mp3BitRateModeText(ExportOptions::MP3BitRateMode value) {
    return value == ExportOptions::MP3BitRateMode::cbr ? u"Constant"_qs : u"Variable"_qs;
}

QString mp3QualityText(ExportOptions::MP3Quality value) {
    using Q = ExportOptions::MP3Quality;
    switch (value) {
    case Q::standard:
        return u"Standard, 170-210 kbps"_qs;
    case Q::extreme:
        return u"Extreme, 220-260 kbps"_qs;
    case Q::kbps128:
        return u"128 kbps"_qs;
    case Q::kbps192:
        return u"192 kbps"_qs;
    case Q::kbps256:
        return u"256 kbps"_qs;
    case Q::kbps320:
        return u"320 kbps"_qs;
    }
    return {};
}

int32_t kbps(ExportOptions::MP3Quality quality) {
    using Q = ExportOptions::MP3Quality;
    switch (quality) {
    case Q::kbps128:
        return 128;
    case Q::kbps256:
        return 256;
    case Q::kbps320:
        return 320;
    // The variable-rate qualities name no single rate, so they share 192; constant mode paired
    // with standard or extreme still gets a number.
    case Q::standard:
    case Q::extreme:
    case Q::kbps192:
        return 192;
    }
    return 192;
}

uint8_t ExportOptions::wavBitDepthCode() const {
    switch (wavEncoding) {
    case WAVEncoding::pcm16:
        return 0;
    case WAVEncoding::pcm24:
        return 1;
    case WAVEncoding::float32:
        return 2;
    }
    return 1;
}

uint8_t ExportOptions::channelModeCode() const {
    return channels == Channels::mono ? 1 : 2;
}

uint8_t ExportOptions::bitRateModeCode() const {
    return mp3BitRateMode == MP3BitRateMode::vbr;
}

int32_t ExportOptions::cbrKbps() const {
    return kbps(mp3Quality);
}

int32_t ExportOptions::vbrQuality() const {
    switch (mp3Quality) {
    case MP3Quality::extreme:
        return 0;
    case MP3Quality::standard:
        return 2;
    default:
        return 4;
    }
}

ExportOptions ExportOptions::forGoalTarget(AgentGoal::Target target, Format format,
                                           int64_t sampleRate) {
    // Channels, WAV encoding and range keep the struct's defaults: stereo, 24-bit PCM and the
    // entire project. The target decides only the MP3 settings, which are filled in even when the
    // format is WAV.
    ExportOptions o;
    o.format = format;
    o.sampleRate = sampleRate;
    switch (target) {
    case AgentGoal::Target::broadcast:
        o.mp3BitRateMode = MP3BitRateMode::cbr;
        o.mp3Quality = MP3Quality::kbps192;
        break;
    case AgentGoal::Target::club:
        o.mp3BitRateMode = MP3BitRateMode::cbr;
        o.mp3Quality = MP3Quality::kbps320;
        break;
    case AgentGoal::Target::streaming:
    case AgentGoal::Target::custom:
        o.mp3BitRateMode = MP3BitRateMode::vbr;
        o.mp3Quality = MP3Quality::standard;
        break;
    }
    return o;
}

ExportOptions ExportOptions::fromToolParameters(const QMap<QString, double>& p,
                                                AgentGoal::Target target, int64_t sampleRate) {
    Format format = storedFormat();
    // Only exactly 0 or 1 overrides the stored format; 0.5, NaN or an absent parameter leaves it.
    if (const auto it = p.find(u"format"_qs); it != p.end()) {
        if (*it == 0.0) format = Format::wav;
        if (*it == 1.0) format = Format::mp3;
    }
    ExportOptions o = forGoalTarget(target, format, sampleRate);
    o.channels = nearest(p, u"channels"_qs).value_or(0) == 1 ? Channels::mono : Channels::stereo;

    // Depths fall into bands rather than being matched: 16 gives pcm16, 20 gives pcm24 and 32
    // gives float32. Zero, negative and absent values give pcm24, the struct's default.
    const int64_t bits = nearest(p, u"wav_bits"_qs).value_or(0);
    o.wavEncoding = bits >= 25   ? WAVEncoding::float32
                    : bits >= 17 ? WAVEncoding::pcm24
                    : bits >= 1  ? WAVEncoding::pcm16
                                 : WAVEncoding::pcm24;

    // Zero asks for variable rate, a positive value for a constant one, and a negative or absent
    // value keeps what the target set. Absent maps to -1 because 0 already has a meaning.
    const int64_t k = nearest(p, u"mp3_kbps"_qs).value_or(-1);
    if (k == 0) {
        o.mp3BitRateMode = MP3BitRateMode::vbr;
        o.mp3Quality = MP3Quality::standard;
    } else if (k > 0) {
        o.mp3BitRateMode = MP3BitRateMode::cbr;
        // The fixed rate nearest to k; a tie keeps the lower rate.
        constexpr std::array kFixed{MP3Quality::kbps128, MP3Quality::kbps192, MP3Quality::kbps256,
                                    MP3Quality::kbps320};
        // The strict comparison keeps the lower rate on a tie only while kFixed is ascending. For
        // k = 160, 128 and 192 are both 32 away, so 128 stays; for k = 300, 320 is 20 away against
        // 44 for 256 and wins.
        MP3Quality best = kFixed[0];
        for (const MP3Quality q : kFixed)
            if (std::llabs(kbps(q) - k) < std::llabs(kbps(best) - k)) best = q;
        o.mp3Quality = best;
    }
    return o;
}

QString ExportOptions::completionSummary(const QString& fileName, const QString& folderName,
                                         const ExportOptions& options, int64_t byteCount) {
    // Only the encoding literal goes through arg; the names are concatenated, so a "%1" in a file
    // name stays plain text.
    QString encoding;
    if (options.format == Format::wav)
        encoding = u"WAV "_qs + wavEncodingText(options.wavEncoding);
    else if (options.mp3BitRateMode == MP3BitRateMode::vbr)
        encoding = u"MP3 variable rate"_qs;
    else
        encoding = u"MP3 %1 kbps"_qs.arg(kbps(options.mp3Quality));
    // Megabytes as the file manager counts them (10^6 bytes), not mebibytes.
    const QString size = formatNumber("%.1f MB", static_cast<double>(byteCount) / kBytesPerMB);
    return u"Export complete: "_qs + fileName + u" ("_qs + encoding + u", "_qs + size +
           u") saved to "_qs + folderName;
}

std::optional<QString> ExportOptions::savedFolder() {
    const QVariant stored = QSettings().value(kFolderKey);
    if (!stored.isValid()) return std::nullopt;
    return stored.toString();
}

// The absolute form keeps the stored folder independent of a later run's working directory.
void ExportOptions::saveFolder(const std::optional<QString>& folder) {
    QSettings settings;
    if (folder)
        settings.setValue(kFolderKey, QDir(*folder).absolutePath());
    else
        settings.remove(kFolderKey);
}

ExportOptions ExportOptions::load(AgentGoal::Target target, int64_t sampleRate) {
    // The format is read before save can run, so a change of target resets channels, WAV encoding
    // and MP3 settings but keeps the user's format.
    const ExportOptions reset = forGoalTarget(target, storedFormat(), sampleRate);
    QSettings settings;
    const std::optional<AgentGoal::Target> last =
        targetFromText(settings.value(kLastResetTargetKey).toString());
    // Without the contains check, a first run would hang on how targetFromText reads an empty
    // string. Storing the target with the reset lets the next load for it read the settings below.
    if (!settings.contains(kLastResetTargetKey) || last != target) {
        save(reset, target);
        return reset;
    }
    // Format and sample rate already come from reset; the rate is the caller's and is not stored.
    ExportOptions o = reset;
    o.channels =
        settings.value(kChannelsKey).toString() == u"Mono"_qs ? Channels::mono : Channels::stereo;
    o.wavEncoding = parsed(settings.value(kWAVEncodingKey), kAllWAVEncodings, wavEncodingText,
                           WAVEncoding::pcm24);
    o.mp3BitRateMode = parsed(settings.value(kBitRateModeKey), kAllMP3BitRateModes,
                              mp3BitRateModeText, reset.mp3BitRateMode);
    o.mp3Quality =
        parsed(settings.value(kQualityKey), kAllMP3Qualities, mp3QualityText, reset.mp3Quality);
    return o;
}

void ExportOptions::save(const ExportOptions& options, AgentGoal::Target target) {
    QSettings settings;
    settings.setValue(kFormatKey, formatText(options.format));
    settings.setValue(kChannelsKey, channelsText(options.channels));
    settings.setValue(kWAVEncodingKey, wavEncodingText(options.wavEncoding));
    settings.setValue(kBitRateModeKey, mp3BitRateModeText(options.mp3BitRateMode));
    settings.setValue(kQualityKey, mp3QualityText(options.mp3Quality));
    settings.setValue(kLastResetTargetKey, targetText(target));
}

QString defaultExportFolder() {
    return defaultExportFolder(std::nullopt);
}

QString defaultExportFolder(const std::optional<QString>& sourceFile) {
    if (auto folder = ExportOptions::savedFolder()) return *folder;
    return unstoredExportFolder(sourceFile);
}

void ensureDocumentsFolderFor(const QString& destination) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) return;
    const QString folder = QFileInfo(destination).absolutePath();
    // cleanPath evens out redundant separators and dot segments, so two spellings of one folder
    // compare equal. A destination in a subfolder of documents does not match, and nothing is made
    // for it.
    if (QDir::cleanPath(folder) == QDir::cleanPath(documents) && !QFileInfo::exists(folder))
        QDir().mkpath(documents);
}

QString unstoredExportFolder(const std::optional<QString>& sourceFile) {
    // A fresh home has no documents folder until something makes one; an export aimed there
    // would fail on its first write.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // mkpath also succeeds when the folder already exists, so a failure means it could not be
    // made; the writable test then rules out a read-only one.
    if (!documents.isEmpty() && QDir().mkpath(documents) && QFileInfo(documents).isWritable())
        return documents;
    if (sourceFile) {
        const QFileInfo source(*sourceFile);
        if (source.absoluteDir().exists() && QFileInfo(source.absolutePath()).isWritable())
            return source.absolutePath();
    }
    return QDir::homePath();
}

} // namespace morrowdale
