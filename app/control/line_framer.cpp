#include "control/line_framer.h"

namespace morrowdale {

bool LineFramer::append(std::string_view bytes) {
    if (bytes.size() > capacity_ - pending()) return false;
    // Consumed lines are dropped before the buffer grows, so it never holds much more than
    // the capacity.
    if (offset_ > 0) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    buffer_.append(bytes);
    return true;
}

std::optional<std::string> LineFramer::nextLine() {
    const size_t feed = buffer_.find('\n', offset_ + scanned_);
    if (feed == std::string::npos) {
        scanned_ = pending();
        return std::nullopt;
    }
    std::string line = buffer_.substr(offset_, feed - offset_);
    offset_ = feed + 1;
    scanned_ = 0;
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    return line;
}

} // namespace morrowdale
