#pragma once

// Names the application makes from the user's file names (working copies, the temporary files
// of an atomic write) add a few bytes to the original. File systems take at most 255 bytes in
// one name, so the added parts stay short and the user's part is shortened to fit: any name the
// file system accepted can be opened, saved and exported.

#include <cstddef>
#include <string>

namespace quillbarrow {

// The longest name (one path component) of the usual Linux file systems, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;
// Extensions longer than this are no extensions worth keeping when a name is shortened.
inline constexpr size_t kMaxKeptExtensionBytes = 16;

// `name` cut to at most `maxBytes` bytes: its extension (the last "." and what follows, when
// short) is kept and the part before it shortened, never inside a UTF-8 character.
std::string fitFileName(const std::string& name, size_t maxBytes);

} // namespace quillbarrow
