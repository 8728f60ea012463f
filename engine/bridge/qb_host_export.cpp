// QBHost: export of the open audio as WAV or MP3.
#include "bridge/qb_host.h"

#include "files/export_source.h"
#include "files/export_tags.h"
#include "files/file_url.h"
#include "files/mp3_writer.h"
#include "files/wav_writer.h"

#include <optional>

using namespace quillbarrow;

namespace {

// Highest raw values let through before the bytes are cast to the writers' enums. The casts check
// nothing, so these limits must stay in step with wav::BitDepth, wav::ChannelMode and
// mp3::BitRateMode.
constexpr uint8_t kMaxBitDepth = 2;
constexpr uint8_t kMaxChannelMode = 2;
constexpr uint8_t kMaxBitRateMode = 1;

// The writers' tags, or nothing when the metadata holds no text and no artwork: such metadata
// behaves exactly like none.
std::optional<ExportTags> exportTags(const QBTrackMetadata* metadata) {
    if (!metadata) return std::nullopt;
    ExportTags tags;
    // A missing text and an empty one both end as an empty string, so they count the same in the
    // test below.
    tags.title = metadata->title.value_or("");
    tags.artist = metadata->artist.value_or("");
    tags.album = metadata->album.value_or("");
    tags.comment = metadata->comment.value_or("");
    tags.genre = metadata->genre.value_or("");
    tags.year = metadata->year.value_or("");
    tags.trackNumber = metadata->trackNumber.value_or("");
    if (metadata->artworkData) tags.artwork = *metadata->artworkData;
    if (!tags.hasAnyText() && tags.artwork.empty()) return std::nullopt;
    return tags;
}

} // namespace

// The shorter overloads only fill in arguments and call a longer one. The lock and all tests are
// in the overload that takes metadata, so a new rule belongs there.
QBResult<void> QBHost::exportWAV(const std::string& url) {
    return exportWAV(url, 1, 0);
}

QBResult<void> QBHost::exportWAV(const std::string& url, uint8_t bitDepth, uint8_t channelMode) {
    return exportWAV(url, bitDepth, channelMode, Progress{});
}

// Start and end of 0 pass the sign test of the longest overload and reach the writer as they are.
QBResult<void> QBHost::exportWAV(const std::string& url, uint8_t bitDepth, uint8_t channelMode,
                                 const Progress& progress) {
    return exportWAV(url, bitDepth, channelMode, 0, 0, 0, progress);
}

QBResult<void> QBHost::exportWAV(const std::string& url, uint8_t bitDepth, uint8_t channelMode,
                                 int64_t startFrame, int64_t endFrame, uint32_t targetSampleRate,
                                 const Progress& progress) {
    // The cast gives the null pointer its type for choosing the overload with metadata; exportTags
    // then turns the null into no tags.
    return exportWAV(url, bitDepth, channelMode, startFrame, endFrame, targetSampleRate,
                     static_cast<const QBTrackMetadata*>(nullptr), progress);
}

// Does the work for every WAV overload. All arguments are tested before the writer is called, so a
// refused argument never reaches the destination. The writer also calls for progress under this
// hold, so a callback must not wait for a change of the audio.
QBResult<void> QBHost::exportWAV(const std::string& url, uint8_t bitDepth, uint8_t channelMode,
                                 int64_t startFrame, int64_t endFrame, uint32_t targetSampleRate,
                                 const QBTrackMetadata* metadata, const Progress& progress) {
    // One shared hold for the tests and the writing: other reads go on beside the export, and
    // no change of the audio can slip in between.
    SharedGuard guard(lock_);
    if (noAudio()) return hostFailure(kQBInvalidArgument, "no audio loaded");
    const auto path = filePathFromURL(url);
    if (!path) return hostFailure(kQBInvalidArgument, "destination must be a file URL");
    // The mode bytes are unsigned, so only their upper end needs a test.
    if (bitDepth > kMaxBitDepth) return hostFailure(kQBInvalidArgument, "bitDepth must be 0..2");
    if (channelMode > kMaxChannelMode)
        return hostFailure(kQBInvalidArgument, "channelMode must be 0..2");
    // The sign is tested before the casts to uint64_t, where -1 would become 18446744073709551615.
    // Whether the end follows the start or lies inside the audio is not tested here; the writer
    // gets both values as given.
    if (startFrame < 0 || endFrame < 0)
        return hostFailure(kQBInvalidArgument, "start/endFrame must be ≥ 0");
    // A returned text means refusal, and it becomes the message; an empty result lets the rate
    // through.
    if (auto problem = exportRateProblem(targetSampleRate))
        return hostFailure(kQBInvalidArgument, *problem);

    // The tags live in this local for the whole write, because the writer gets only a pointer to
    // them, or null when there are none.
    const auto tags = exportTags(metadata);
    if (auto written = wav::writeWAV(graph_, *path, wav::BitDepth(bitDepth),
                                     wav::ChannelMode(channelMode), progress, uint64_t(startFrame),
                                     uint64_t(endFrame), targetSampleRate, tags ? &*tags : nullptr);
        !written)
        return hostFailure(kQBExportFailed, "exportWAV failed: " + written.error().message);
    return {};
}

// Forwards in steps like the WAV overloads, ending in the one with metadata, which locks and
// tests.
QBResult<void> QBHost::exportMP3(const std::string& url, uint8_t channelMode, uint8_t bitRateMode,
                                 int32_t cbrKbps, int32_t vbrQuality) {
    return exportMP3(url, channelMode, bitRateMode, cbrKbps, vbrQuality, Progress{});
}

QBResult<void> QBHost::exportMP3(const std::string& url, uint8_t channelMode, uint8_t bitRateMode,
                                 int32_t cbrKbps, int32_t vbrQuality, const Progress& progress) {
    return exportMP3(url, channelMode, bitRateMode, cbrKbps, vbrQuality, 0, 0, 0, progress);
}

QBResult<void> QBHost::exportMP3(const std::string& url, uint8_t channelMode, uint8_t bitRateMode,
                                 int32_t cbrKbps, int32_t vbrQuality, int64_t startFrame,
                                 int64_t endFrame, uint32_t targetSampleRate,
                                 const Progress& progress) {
    // No ceiling is passed on this path; a caller who wants to set one has to use the full
    // signature.
    return exportMP3(url, channelMode, bitRateMode, cbrKbps, vbrQuality, startFrame, endFrame,
                     targetSampleRate, static_cast<const QBTrackMetadata*>(nullptr), progress);
}

// Follows the same order as the full WAV export: shared hold, tests, tags, writer. Both cbrKbps
// and vbrQuality are passed on whichever bit rate mode is chosen, and ceilingDbtp goes to the
// writer untested.
QBResult<void> QBHost::exportMP3(const std::string& url, uint8_t channelMode, uint8_t bitRateMode,
                                 int32_t cbrKbps, int32_t vbrQuality, int64_t startFrame,
                                 int64_t endFrame, uint32_t targetSampleRate,
                                 const QBTrackMetadata* metadata, const Progress& progress,
                                 std::optional<double> ceilingDbtp) {
    SharedGuard guard(lock_);
    if (noAudio()) return hostFailure(kQBInvalidArgument, "no audio loaded");
    const auto path = filePathFromURL(url);
    if (!path) return hostFailure(kQBInvalidArgument, "destination must be a file URL");
    // The limit is shared with the WAV export because both writers take wav::ChannelMode.
    if (channelMode > kMaxChannelMode)
        return hostFailure(kQBInvalidArgument, "channelMode must be 0..2");
    if (bitRateMode > kMaxBitRateMode)
        return hostFailure(kQBInvalidArgument, "bitRateMode must be 0 or 1");
    // As in the WAV export, this must come before the unsigned casts; a start of 0 is allowed.
    if (startFrame < 0 || endFrame < 0)
        return hostFailure(kQBInvalidArgument, "start/endFrame must be ≥ 0");
    if (auto problem = exportRateProblem(targetSampleRate))
        return hostFailure(kQBInvalidArgument, *problem);

    // The bit rate and quality are not tested here: the writer clamps them.
    const auto tags = exportTags(metadata);
    // A failure in the writer is reported as kQBExportFailed with the writer's own text, which
    // lets callers tell it from the refused arguments above.
    if (auto written = mp3::writeMP3(graph_, *path, wav::ChannelMode(channelMode),
                                     mp3::BitRateMode(bitRateMode), cbrKbps, vbrQuality, progress,
                                     uint64_t(startFrame), uint64_t(endFrame), targetSampleRate,
                                     tags ? &*tags : nullptr, ceilingDbtp);
        !written)
        return hostFailure(kQBExportFailed, "exportMP3 failed: " + written.error().message);
    return {};
}
