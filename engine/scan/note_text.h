#pragma once

#include <cstddef>
#include <string>

// Finding notes are short texts rendered into fixed buffers (96, 128 or 160 bytes), so a note
// never grows past its buffer whatever the numbers in it.
namespace quillbarrow::scan {

// printf-style rendering into a buffer of `bufferSize` bytes (the text keeps bufferSize − 1 at
// most), cut back to whole UTF-8 characters.
std::string formatNote(size_t bufferSize, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Appends as much of `suffix` as still fits in a buffer of `bufferSize` bytes, in whole UTF-8
// characters; nothing once the buffer is full.
void appendNote(std::string& note, size_t bufferSize, const std::string& suffix);

} // namespace quillbarrow::scan
