#include "files/file_name_fit.h"

namespace quillbarrow {

namespace {

// The longest prefix of `text` of at most `bytes` bytes that ends on a character boundary.
std::string utf8Prefix(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t end = bytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

} // namespace

std::string fitFileName(const std::string& name, size_t maxBytes) {
    if (name.size() <= maxBytes) return name;
    const size_t dot = name.rfind('.');
    std::string extension;
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes &&
        name.size() - dot < maxBytes)
        extension = name.substr(dot);
    const std::string stem = name.substr(0, name.size() - extension.size());
    return utf8Prefix(stem, maxBytes - extension.size()) + extension;
}

} // namespace quillbarrow
