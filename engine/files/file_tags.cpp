#include "files/file_tags.h"

#include "files/regular_file.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <chrono>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillbarrow {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

// The first of `keys` that the container or its first audio stream holds (tag names differ in
// case between containers; FFmpeg matches without case).
std::string tag(const AVFormatContext& format, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (const AVDictionaryEntry* e = av_dict_get(format.metadata, key, nullptr, 0))
            if (e->value && *e->value) return e->value;
        for (unsigned i = 0; i < format.nb_streams; ++i) {
            const AVStream* stream = format.streams[i];
            if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            if (const AVDictionaryEntry* e = av_dict_get(stream->metadata, key, nullptr, 0))
                if (e->value && *e->value) return e->value;
        }
    }
    return {};
}

// Asked by FFmpeg before each read from the file: ends the reading once the budget is spent.
struct BudgetWatch {
    const AVFormatContext* format = nullptr;
    uint64_t bytes = 0;
    std::chrono::steady_clock::time_point deadline;

    static int spent(void* opaque) {
        const auto* watch = static_cast<const BudgetWatch*>(opaque);
        if (std::chrono::steady_clock::now() >= watch->deadline) return 1;
        const AVIOContext* io = watch->format ? watch->format->pb : nullptr;
        return io && io->bytes_read >= 0 && static_cast<uint64_t>(io->bytes_read) > watch->bytes;
    }
};

} // namespace

ExportTags readFileTags(const std::string& path, const TagReadBudget& budget) {
    ExportTags tags;
    const RegularFile file(path);
    if (!file.regular()) return tags;
    BudgetWatch watch;
    watch.bytes = budget.bytes;
    watch.deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(budget.seconds));
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return tags;
    watch.format = raw;
    raw->interrupt_callback = AVIOInterruptCB{&BudgetWatch::spent, &watch};
    // Plain files only, as the decoder opens them: a path must not reach another protocol.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int rc =
        avformat_open_input(&raw, ("file:" + file.readPath()).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) return tags; // the context is freed on failure
    const std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    tags.title = tag(*format, {"title"});
    tags.artist = tag(*format, {"artist"});
    tags.album = tag(*format, {"album"});
    tags.genre = tag(*format, {"genre"});
    tags.comment = tag(*format, {"comment"});
    tags.year = tag(*format, {"date", "year"});
    tags.trackNumber = tag(*format, {"track"});
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) && stream->attached_pic.size > 0) {
            const AVPacket& picture = stream->attached_pic;
            tags.artwork.assign(picture.data, picture.data + picture.size);
            break;
        }
    }
    return tags;
}

} // namespace quillbarrow
