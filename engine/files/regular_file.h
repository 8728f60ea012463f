#pragma once

#include <optional>
#include <string>

namespace quillbarrow {

// Whether `path` names a regular file, judged on the descriptor it opens to (opened without
// blocking, so a FIFO is never waited on). Nothing when it cannot be opened at all: the caller
// decides what a missing or unreadable file means to it.
std::optional<bool> isRegularFile(const std::string& path);

} // namespace quillbarrow
