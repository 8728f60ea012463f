#pragma once

#include <string>

namespace quillbarrow {

// Why a path that is not a regular file is refused, in the words every reader of files uses.
inline constexpr const char* kNotARegularFile =
    "not a regular file (a folder, a pipe, a device or a socket)";

// A path opened for reading and judged by what the opened descriptor is, never by the name: a
// FIFO is opened without blocking (so it is never waited on), and a name swapped for a FIFO or a
// device after the check cannot reach the readers, which read the descriptor's own file through
// readPath(). Movable, not copyable; closes the descriptor when it goes.
class RegularFile {
  public:
    enum class State { regular, notRegular, unopened };

    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&&) = delete;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    State state() const { return state_; }
    // Why the path could not be opened (errno's value); 0 once opened. A path holding a NUL
    // character is never opened (EINVAL): it would name a shorter path.
    int openError() const { return openError_; }
    bool regular() const { return state_ == State::regular; }
    int descriptor() const { return fd_; }
    // A name that opens to the file this descriptor holds (through /proc), for the readers that
    // take a name; the path itself when the file could not be opened (those readers then report
    // what is wrong with it in their own words) or where /proc is not mounted.
    const std::string& readPath() const { return readPath_; }

  private:
    int fd_ = -1;
    int openError_ = 0;
    State state_ = State::unopened;
    std::string readPath_;
};

} // namespace quillbarrow
