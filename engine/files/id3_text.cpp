// UTF-8 texts into LAME's ID3v2 tag.
#include "files/id3_text.h"

#include <cstdint>
#include <vector>

namespace quillbarrow::mp3::id3 {
namespace {

constexpr char16_t kByteOrderMark = 0xFEFF;
constexpr char32_t kReplacement = 0xFFFD;
// ID3v2 comments carry a language; LAME's own setter uses the same.
constexpr const char* kCommentLanguage = "eng";

bool isAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// UTF-8 to UTF-16 with a leading byte-order mark and a terminating zero, as LAME's UTF-16
// setters expect. Overlong forms, surrogates and truncated sequences become U+FFFD.
std::vector<unsigned short> utf16(const std::string& utf8) {
    std::vector<unsigned short> out{kByteOrderMark};
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        const unsigned char lead = s[i];
        // A length of 0 marks a byte that cannot lead: a continuation byte (0x80 to 0xBF) or 0xF8
        // and above.
        size_t length = lead < 0x80         ? 1
                        : lead >> 5 == 0x6  ? 2
                        : lead >> 4 == 0xE  ? 3
                        : lead >> 3 == 0x1E ? 4
                                            : 0;
        char32_t cp = kReplacement;
        if (length == 1) {
            cp = lead;
        } else if (length > 1 && i + length <= n) {
            // The mask drops the length bits of the lead byte. For "ö" (C3 B6), 0xC3 & 0x1F gives
            // 3, and 3 << 6 | 0x36 gives U+00F6.
            cp = lead & (0x7F >> length);
            for (size_t k = 1; k < length; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) {
                    // Only the bytes before the offending one are consumed, so that one is read
                    // afresh as a lead: C3 41 becomes U+FFFD followed by "A".
                    length = k;
                    cp = kReplacement;
                    break;
                }
                cp = cp << 6 | (s[i + k] & 0x3F);
            }
            // The smallest code point that needs each length, indexed by length; a lower value is
            // an overlong form, such as C0 80 for zero.
            const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp != kReplacement &&
                (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
                cp = kReplacement;
        } else {
            // A stray byte, or a lead whose sequence runs past the end, consumes one byte, so the
            // loop still advances and the next byte is judged by itself.
            length = 1;
        }
        i += length;
        // Code points above U+FFFF take a surrogate pair: U+1F3B5 less 0x10000 is 0xF3B5, which
        // splits into D83C and DFB5.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<unsigned short>(0xD800 | (cp >> 10)));
            out.push_back(static_cast<unsigned short>(0xDC00 | (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<unsigned short>(cp));
        }
    }
    out.push_back(0);
    return out;
}

// Used for the UTF-16 route alone; there setText handles comments before it asks for an ID.
const char* frameID(Field field) {
    switch (field) {
    case Field::Title:
        return "TIT2";
    case Field::Artist:
        return "TPE1";
    case Field::Album:
        return "TALB";
    case Field::Year:
        return "TYER";
    case Field::Comment:
        return "COMM";
    case Field::Track:
        return "TRCK";
    case Field::Genre:
        return "TCON";
    }
    // Reached only by a value outside the enumeration.
    return "TXXX";
}

} // namespace

void setText(lame_global_flags* gfp, Field field, const std::string& utf8) {
    if (utf8.empty()) return;
    if (isAscii(utf8)) {
        const char* text = utf8.c_str();
        switch (field) {
        case Field::Title:
            id3tag_set_title(gfp, text);
            break;
        case Field::Artist:
            id3tag_set_artist(gfp, text);
            break;
        case Field::Album:
            id3tag_set_album(gfp, text);
            break;
        case Field::Year:
            id3tag_set_year(gfp, text);
            break;
        case Field::Comment:
            id3tag_set_comment(gfp, text);
            break;
        case Field::Track:
            id3tag_set_track(gfp, text);
            break;
        case Field::Genre:
            id3tag_set_genre(gfp, text);
            break;
        }
        return;
    }
    const auto text = utf16(utf8);
    // A comment frame holds a language and a description besides its text, so it has a setter of
    // its own; the description passed is empty, just the byte-order mark and the terminator.
    if (field == Field::Comment) {
        const unsigned short noDescription[] = {kByteOrderMark, 0};
        id3tag_set_comment_utf16(gfp, kCommentLanguage, noDescription, text.data());
    } else {
        id3tag_set_textinfo_utf16(gfp, frameID(field), text.data());
    }
}

} // namespace quillbarrow::mp3::id3
