#pragma once

#include <string>

namespace quillbarrow {

// Where a write meant for `path` may land, or why it must not happen.
//
// Files are replaced by a rename, which replaces a symbolic link itself and never the file it
// names. A link the user owns is followed first, as an ordinary overwrite would follow it (a
// chain link by link, each under the same rules). A link anyone else owns is never followed:
// a process running as root would otherwise overwrite whatever file a local user's link names.
// Such a link is replaced itself, or, in a folder with the sticky bit (a shared folder such as
// /tmp, where its owner may swap it at any moment), the destination is refused. A folder on the
// way that another user owns inside a sticky folder, or a link there another user planted, is
// refused as well. The user's own entries and root's are trusted.
struct WriteDestination {
    std::string path;    // the file a rename is to replace; empty when refused
    std::string refusal; // why the write is refused, for the user; empty when allowed
};

WriteDestination checkWriteDestination(const std::string& path);

} // namespace quillbarrow
