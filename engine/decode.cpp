#include "decode.h"

namespace quillbarrow::decode {

// Placeholder until the decoders land.
bool loadAudioFileAVF(const std::string&, DecodedAudio&, std::string* error) {
    if (error) *error = "not built yet";
    return false;
}

bool loadAudioFile(const std::string& path, DecodedAudio& out, std::string* error) {
    return loadAudioFileAVF(path, out, error);
}

} // namespace quillbarrow::decode
