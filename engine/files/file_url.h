#pragma once

#include <optional>
#include <string>

namespace quillbarrow {

// The local path named by a file URL ("file:///a%20b.wav", "file://localhost/…") or by a plain
// path; nothing for an empty text, a URL of any other scheme ("https://…") or a path that holds
// a NUL byte (also percent-encoded, "%00").
std::optional<std::string> filePathFromURL(const std::string& url);

} // namespace quillbarrow
