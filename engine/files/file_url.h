#pragma once

#include <optional>
#include <string>

namespace quillbarrow {

// The local path named by a file URL ("file:///a%20b.wav", "file://localhost/…") or by a plain
// path; nothing for an empty text or a URL of any other scheme ("https://…").
std::optional<std::string> filePathFromURL(const std::string& url);

} // namespace quillbarrow
