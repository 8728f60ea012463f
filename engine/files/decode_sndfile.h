#pragma once

#include "files/decode.h"

namespace quillbarrow::decode {

// The fallback decoder for "wav", "mp3" and "flac" files (libsndfile reads all three). It
// returns true once the file has opened, whatever it then read: a short read yields fewer
// frames. Fails with "sf_open failed: " and libsndfile's reason.
Expected<void> loadAudioFileSndfile(const std::string& path, DecodedAudio& out);

} // namespace quillbarrow::decode
