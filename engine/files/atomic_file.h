#pragma once

#include "files/write_destination.h"
#include "model/expected.h"

#include <optional>
#include <string>

namespace quillbarrow {

// Replaces a file only once its new content is complete. The content is written to a
// temporary file in the target's own folder (so the final rename stays on one file system)
// and renamed over the target by commit(); an object destroyed without a successful commit
// removes its temporary file, so a failed write never leaves a partial file behind and never
// touches the file it was to replace. The folder is opened once, and the temporary file is
// created and renamed relative to it (openWriteDestination): a link or folder swapped on the
// way meanwhile reaches nothing. A target that is a symbolic link the user owns is resolved
// first, so the file the link points at is replaced, as an ordinary overwrite would; another
// user's link is replaced itself, or refused in a shared folder; a target that is no regular
// file is refused.
//
// commit() syncs the file to the disk before the rename and the folder after it, so the
// replacement also holds against a power cut, not only against a crash of the process.
//
// The temporary file is created with mode 0666 less the umask, or with the replaced file's
// mode when it exists; a target that may not be written (read-only, 0444) is refused as an
// ordinary overwrite would refuse it. Not for use by several threads at once.
class AtomicFile {
  public:
    explicit AtomicFile(std::string targetPath);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file, open for reading and writing. Fails with errno's text when the
    // folder is missing or not writable, or the target is read-only, and with the reason when
    // the destination is refused.
    Expected<void> create();
    // The open descriptor of the temporary file (−1 before create() and after commit()). It
    // stays owned by this object: a library that takes ownership should get a dup() of it.
    int descriptor() const { return fd_; }
    // A path through which another reader opens the temporary file while it is still open here
    // (its descriptor's entry under /proc), so reading back what was written walks no folder.
    std::string readBackPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

    // Closes the temporary file and renames it over the target. On a failure, with its reason,
    // the temporary file is removed and the target left as it was.
    Expected<void> commit();

  private:
    void discard();

    std::string path_;
    std::optional<OpenedDestination> destination_;
    std::string temporary_;
    int fd_ = -1;
};

} // namespace quillbarrow
