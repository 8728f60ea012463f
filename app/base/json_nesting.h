#pragma once

#include <string_view>

namespace morrowdale::jsonnesting {

// How deep the containers of outside JSON (a model's reply, a tool's output) may nest. Every
// legitimate reply nests a handful of levels; a reply built to nest thousands deep would
// overflow the stack of the recursive code that copies and writes JSON, so it is refused before
// it is parsed.
inline constexpr int kMaxDepth = 128;

// Whether brackets outside strings in `text` nest deeper than `limit`. Text that is not JSON is
// left to the parser; only the depth is judged. One pass, no recursion.
bool nestsDeeperThan(std::string_view text, int limit = kMaxDepth);

} // namespace morrowdale::jsonnesting
