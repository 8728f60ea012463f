#include "scan/note_text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace quillbarrow::scan {
namespace {

// Length of the longest prefix of text[0 … length) that ends on a character boundary: a cut in
// the middle of a multi-byte character would make the note invalid UTF-8.
size_t wholeCharacters(const std::string& text, size_t length) {
    if (length >= text.size()) return text.size();
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return length;
}

} // namespace

std::string formatNote(size_t bufferSize, const char* format, ...) {
    if (bufferSize == 0) return {};
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        std::vector<char> whole(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(whole.data(), whole.size(), format, again);
        text.assign(whole.data(), static_cast<size_t>(length));
    }
    va_end(again);
    // The fixed buffer keeps bufferSize − 1 bytes; cut there without splitting a character.
    text.resize(wholeCharacters(text, bufferSize - 1));
    return text;
}

void appendNote(std::string& note, size_t bufferSize, const std::string& suffix) {
    if (bufferSize == 0 || note.size() + 1 >= bufferSize) return;
    const size_t room = bufferSize - 1 - note.size();
    note += suffix.substr(0, wholeCharacters(suffix, room));
}

} // namespace quillbarrow::scan
