#pragma once

#include <lame/lame.h>

#include <string>

namespace quillbarrow::mp3::id3 {

// The ID3v2 text fields the MP3 writer fills.
enum class Field { Title, Artist, Album, Year, Comment, Track, Genre };

// Adds one UTF-8 text to LAME's pending ID3v2 tag; an empty text adds nothing. Plain ASCII goes
// through LAME's ordinary setters (which store ISO-8859-1); any other text is stored as UTF-16
// so that names such as "Björk" or "坂本" survive instead of turning into mojibake. Invalid
// UTF-8 bytes become U+FFFD.
void setText(lame_global_flags* gfp, Field field, const std::string& utf8);

} // namespace quillbarrow::mp3::id3
