#pragma once

#include <string>

namespace quillbarrow {

// The temporary files of an atomic write are hidden and named for the file they become and for
// the process writing them: ".<name><mark><pid>-<8 letters or digits>", with the name shortened
// where the whole would pass the file system's limit. A process that dies mid-write (a crash, a
// kill, a power cut) leaves its temporary file behind; the embedded pid tells a later run that
// its writer is gone.

// The mark of the engine's audio exports and of the application's writes.
inline constexpr const char* kPartialMark = ".partial-";
inline constexpr const char* kTemporaryMark = ".tmp-";

// A fresh temporary name for `name` in this process.
std::string temporaryNameFor(const std::string& name, const char* mark);

// Removes, in the folder open at `folderFd` (any descriptor of it, O_PATH included), the
// temporary files of ours whose writer has died: only regular files the user owns, named as
// above with either mark, whose pid is no running process. The number removed.
int sweepLeftoverTemporaries(int folderFd);
// The same for the folder at `folder`, reached without following another user's link
// (write_destination.h); nothing is removed where it cannot be reached so.
int sweepLeftoverTemporaries(const std::string& folder);

} // namespace quillbarrow
