#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morrowdale {

// Splits the bytes of one connection into lines at each line feed (0x0A). The line excludes its
// line feed; a carriage return before it stays in the line (JSON takes it as white space).
// Bytes after the last line feed wait for more. The buffer holds at most `capacity` bytes not
// yet taken as lines: a peer that sends more without a line feed is refused instead of growing
// the buffer without bound. Not thread-safe; one per connection.
class LineFramer {
  public:
    static constexpr size_t kDefaultCapacity = size_t{8} << 20; // 8 MiB

    explicit LineFramer(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    // Appends received bytes. False (and nothing kept) when the unconsumed bytes would exceed
    // the capacity; the connection is then answered with a parse error and closed.
    bool append(std::string_view bytes);
    // The next complete line, or none until a line feed arrives.
    std::optional<std::string> nextLine();
    // Bytes received but not yet taken as lines.
    size_t pending() const { return buffer_.size() - offset_; }

  private:
    size_t capacity_;
    std::string buffer_;
    size_t offset_ = 0;  // start of the unconsumed bytes
    size_t scanned_ = 0; // bytes after offset_ known to hold no line feed
};

} // namespace morrowdale
