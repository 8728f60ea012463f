#pragma once

#include "model/expected.h"

#include <string>

namespace quillbarrow {

// The user's private temporary folder: the one the application handed over, else
// `$TMPDIR/morrowdale-<uid>` (or `/tmp/morrowdale-<uid>`
// when TMPDIR is unset or names no folder), the same one the application keeps its temporary
// files in. A shared /tmp lets another local user plant a link under a known name or read what
// is written there, so the folder is made with mode 0700 and checked through a descriptor opened
// without following links: it must be a real directory owned by this user, and group or other
// permissions on it are taken away.
//
// Returns an open descriptor of the checked folder (the caller closes it), or why the folder was
// refused. Safe on any thread.
Expected<int> openPrivateTempFolder();

// Where the folder is (or would be); makes and checks nothing.
std::string privateTempFolderPath();

// The application hands the engine the folder it checked (it may not be the usual one: that name
// is predictable and may have been taken by another user); from then on the engine uses it. Until
// then (the engine on its own, its tests) the usual folder. Safe on any thread.
void setPrivateTempFolder(std::string path);

} // namespace quillbarrow
