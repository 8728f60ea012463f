// Decoding entry: FFmpeg first; when it fails, the libsndfile reader for the extensions it
// stands in for.
#include "decode.h"

#include "decode_sndfile.h"

namespace quillbarrow::decode {

namespace {

// The text after the last "." anywhere in the path (a dot in a folder name counts when the
// file name has none), lower-cased byte by byte; empty when the path has no ".".
std::string extensionOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

} // namespace

bool loadAudioFile(const std::string& path, DecodedAudio& out, std::string* error) {
    std::string systemError;
    if (loadAudioFileAVF(path, out, &systemError)) return true;

    const std::string ext = extensionOf(path);
    if (ext == "wav" || ext == "mp3" || ext == "flac") {
        out.sampleRate = 0;
        for (auto& channel : out.channels) channel.clear(); // keep the memory for the retry
        return loadAudioFileSndfile(path, out, error);
    }
    if (error) *error = "AVF failed (" + systemError + "); no dr_libs handler for ." + ext;
    return false;
}

} // namespace quillbarrow::decode
