#pragma once

#include "files/export_tags.h"

#include <cstdint>
#include <string>

namespace quillbarrow {

// How much of a file the tag reader may go through: a file is outside input, and a container
// whose reader walks a long run of zero bytes (a WAV with a gigabyte of zero tail, a sparse file
// of terabytes) in small steps would otherwise hold the reader for minutes.
struct TagReadBudget {
    uint64_t bytes = uint64_t{16} << 20; // room for a large cover picture
    double seconds = 2.0;
};

// The tags a file already carries, read from its container (ID3 frames of an MP3, the INFO list
// of a WAV, Vorbis comments, …) in the shape the writers take: title, artist, album, genre,
// comment, year (the date tag) and track number as UTF-8 texts, empty when absent, and the cover
// picture's bytes exactly as stored. Nothing for a file that cannot be opened: a file without
// tags is no error. Reads the header only, never the audio, and only of a regular file (never
// waiting on a FIFO). A file whose tags cannot be found within `budget` gives no tags.
ExportTags readFileTags(const std::string& path, const TagReadBudget& budget = {});

} // namespace quillbarrow
