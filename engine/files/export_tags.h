#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillbarrow {

// The tags both writers take: seven UTF-8 texts (empty when not given) and the cover-art bytes.
// WAV files carry the texts only; MP3 files carry the texts and the picture.
struct ExportTags {
    std::string title;
    std::string artist;
    std::string album;
    std::string comment;
    std::string genre;
    std::string year;
    std::string trackNumber;
    std::vector<uint8_t> artwork;

    bool hasAnyText() const {
        return !title.empty() || !artist.empty() || !album.empty() || !comment.empty() ||
               !genre.empty() || !year.empty() || !trackNumber.empty();
    }
};

} // namespace quillbarrow
