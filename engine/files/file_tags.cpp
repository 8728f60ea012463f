#include "files/file_tags.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <memory>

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

} // namespace

ExportTags readFileTags(const std::string& path) {
    ExportTags tags;
    // Plain files only, as the decoder opens them: a path must not reach another protocol.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    const int rc = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) return tags;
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
