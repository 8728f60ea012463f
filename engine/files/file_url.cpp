/*
 * Turns a file URL or a plain path into a local path, or into nothing where none can be named. The
 * scheme is looked for first and decides the route: text without one passes through undecoded, a
 * file URL loses its scheme and host and is then percent-decoded, and other schemes are refused.
 * Both accepted routes end in the NUL check, which for a URL must follow the decoding to catch
 * "%00".
 */
#include "files/file_url.h"

#include <cctype>

namespace quillbarrow {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A percent sign not followed by two hex digits is copied as it stands, so "100%.wav"
        // keeps its sign.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hexValue(s[i + 1]);
            const int lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// A scheme is letters, digits, '+', '-' or '.', starting with a letter, ended by ':'.
std::optional<std::string> schemeOf(const std::string& url) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        // "dir/a:b.wav" fails at the slash and so counts as a plain path, while "a:b.wav" yields
        // the scheme "a".
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    std::string scheme = url.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

// A NUL byte would end the path where the system reads it ("clean.wav%00.txt" names
// clean.wav), so a path that holds one names no file at all.
std::optional<std::string> withoutNul(std::string path) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

} // namespace

std::optional<std::string> filePathFromURL(const std::string& url) {
    if (url.empty()) return std::nullopt;
    const auto scheme = schemeOf(url);
    if (!scheme) return withoutNul(url); // a plain path
    if (*scheme != "file") return std::nullopt;
    std::string rest = url.substr(5);
    if (rest.rfind("//", 0) == 0) {
        rest = rest.substr(2);
        // Without a slash the whole rest is the host and the path stays empty, which the check
        // below refuses.
        const size_t slash = rest.find('/');
        const std::string host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") return std::nullopt;
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    if (rest.empty() || rest[0] != '/') return std::nullopt;
    return withoutNul(percentDecode(rest));
}

} // namespace quillbarrow
