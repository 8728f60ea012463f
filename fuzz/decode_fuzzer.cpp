// libFuzzer target on the decoding entry: whatever the bytes, decoding either succeeds with
// channels of equal length or fails with a message; it never crashes, hangs or allocates by a
// header's claim.
#include "files/decode.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// The decoders read files, and the extension chooses the fallback: try the same bytes under
// each name the fallback knows, and one it doesn't.
const char* const kExtensions[] = {".wav", ".mp3", ".flac", ".bin"};

std::string scratchPath(const char* ext) {
    return "/tmp/morrowdale-fuzz-" + std::to_string(getpid()) + ext;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* ext = kExtensions[data[0] % 4];
    const std::string path = scratchPath(ext);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    quillbarrow::decode::DecodedAudio audio;
    const auto loaded = quillbarrow::decode::loadAudioFile(path, audio);
    if (loaded) {
        for (const auto& ch : audio.channels)
            if (ch.size() != audio.channels.front().size()) __builtin_trap();
    } else if (loaded.error().message.empty()) {
        __builtin_trap(); // a failure must say why
    }
    std::remove(path.c_str());
    return 0;
}
