#pragma once

#include "files/export_tags.h"

#include <string>

namespace quillbarrow {

// The tags a file already carries, read from its container (ID3 frames of an MP3, the INFO list
// of a WAV, Vorbis comments, …) in the shape the writers take: title, artist, album, genre,
// comment, year (the date tag) and track number as UTF-8 texts, empty when absent, and the cover
// picture's bytes exactly as stored. Nothing for a file that cannot be opened: a file without
// tags is no error. Reads the header only, never the audio.
ExportTags readFileTags(const std::string& path);

} // namespace quillbarrow
