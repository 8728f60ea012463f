#pragma once

#include "model/expected.h"

#include <sys/stat.h>

#include <string>

namespace quillbarrow {

// Where a write meant for a path lands, held open so that nothing on the way can change under it.
//
// The destination's folder is reached one component at a time from a descriptor of the folder
// before it, and the system never follows a link on its own: a link is read and followed here
// only when the user or root owns it. A link any other user owns, anywhere on the way, is
// refused, as is a folder another user owns inside a shared (sticky) folder such as /tmp, where
// its owner may swap it at any moment. The folder the file lands in belongs to the user or root,
// or is a shared folder. The temporary file is then created and renamed relative to that open
// folder, so swapping a folder for a link after the check reaches nothing.
//
// At the name itself: a link the user owns is followed, as an ordinary overwrite would follow
// it (a chain link by link, each under the same rules); another user's link is replaced itself
// by the rename, or refused in a shared folder. A name that holds something other than a regular
// file (a folder, a pipe, a device, a socket) is refused, never replaced, and so is a path that
// holds a NUL character, which would otherwise silently name a shorter path.
class OpenedDestination {
  public:
    OpenedDestination(int folder, std::string name, std::string shown);
    ~OpenedDestination();
    OpenedDestination(OpenedDestination&& other) noexcept;
    OpenedDestination& operator=(OpenedDestination&&) = delete;
    OpenedDestination(const OpenedDestination&) = delete;
    OpenedDestination& operator=(const OpenedDestination&) = delete;

    // The folder, opened for use as the base of *at() calls only.
    int folder() const { return folder_; }
    // The name in that folder the write replaces or creates.
    const std::string& name() const { return name_; }
    // The destination's path as found, for messages.
    const std::string& path() const { return shown_; }
    // Whether a regular file stands at the name now, and what it is.
    bool replacing() const { return replacing_; }
    const struct stat& existing() const { return existing_; }

    // A new, empty temporary file in the folder, named for the destination and this process
    // (leftover_temporaries.h), opened for reading and writing with `mode` (the umask applies);
    // its name in `temporaryName`. Fails with errno's text.
    Expected<int> createTemporary(const char* mark, mode_t mode, std::string& temporaryName) const;
    // Renames the temporary file over the name and syncs the folder. Refused, with the reason,
    // when the name no longer holds what it held when it was checked; the temporary file is then
    // left for the caller to remove.
    Expected<void> replaceWith(const std::string& temporaryName) const;
    // Removes a temporary file of this folder.
    void removeTemporary(const std::string& temporaryName) const;

  private:
    friend Expected<OpenedDestination> openWriteDestination(const std::string& path);
    int folder_ = -1;
    std::string name_;
    std::string shown_;
    bool replacing_ = false;
    struct stat existing_ {};
};

// The destination for `path`, or why a write there is refused (a sentence the user reads).
Expected<OpenedDestination> openWriteDestination(const std::string& path);

// The folder at `folder` reached by the same rules, as an O_PATH descriptor the caller closes.
Expected<int> openCheckedFolder(const std::string& folder);

// The same judgement as a yes or no, for a caller that asks before costly work whose result
// could only be refused.
struct WriteDestination {
    std::string path;    // the destination as found; empty when refused
    std::string refusal; // why the write is refused, for the user; empty when allowed
};
WriteDestination checkWriteDestination(const std::string& path);

} // namespace quillbarrow
