// Decoding entry: FFmpeg first; when it fails, the libsndfile reader for the extensions it
// stands in for. Also AudioGraph::loadFromFile, which the model declares but cannot define: the
// model layer does not link the decoders.
#include "files/decode.h"

#include "files/decode_sndfile.h"
#include "model/audio_graph.h"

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

namespace quillbarrow {

bool AudioGraph::loadFromFile(const std::string& path, std::string* error) {
    // The current audio is replaced whatever happens (a failed load empties the model), so its
    // arrays become the decoder's: an hour of fresh memory costs more to fault in than to decode.
    decode::DecodedAudio decoded;
    decoded.channels = std::move(channels);
    channels.clear();
    std::string message;
    if (decode::loadAudioFile(path, decoded, &message)) {
        channels = std::move(decoded.channels);
        sampleRate = decoded.sampleRate;
        ++revision;
        return true;
    }
    channels.clear();
    sampleRate = 0;
    // The model changed (it is empty now): no cache of the previous audio may look current.
    ++revision;
    if (error) *error = message;
    return false;
}

} // namespace quillbarrow
