#pragma once

#include "base/result.h"

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

#include <sys/types.h>

namespace morrowdale {

// Writes a file of a small head followed by a large body (a project: its header and metadata,
// then over a gigabyte of audio) in place of `destination`, atomically: the bytes go to a new
// file beside it, reach the disk, and only then does that file take the destination's name, so
// a failure at any point (a full disk, a refused folder, a write error) removes the new file and
// leaves the destination as it was; the folder is synced after the rename. A destination that
// is read-only is refused ("Permission denied") as an ordinary overwrite would refuse it. The
// new file's name is the destination's, shortened where needed so that any name the file system
// takes can be saved. The file gets the permissions of the one it replaces, or the
// usual ones (0666 less the umask) when there is none. A destination that is the user's own
// symbolic link replaces the file the link names; another user's link is never followed, a
// destination that is no regular file (a device, a pipe) is refused, and so is a path holding a
// NUL character (qbOpenWriteDestination). Leftover temporary files of dead writers in the
// folder are removed on the way.
//
// The body goes around the page cache on a few threads where the file system allows it:
// through the cache, writing a gigabyte costs several seconds of copying and throttled
// write-back before the flush can even start. Elsewhere it is written through the cache.
//
// Blocks until done; safe on any thread. `body` must stay valid and unchanged meanwhile. A
// failure carries the error's text.
Result<void, Failure> writeFileAtomically(const QString& destination, QByteArrayView head,
                                          const char* body, qint64 bodyBytes);

// Puts bytes [offset, offset + bytes) of the body at `out`, or fails with the reason. Called from
// several threads at once, on pieces of at most a few MiB.
using BodyReader = std::function<Result<void, Failure>(qint64 offset, qint64 bytes, char* out)>;

// The same, with a body of `bodyBytes` that `read` produces piece by piece as it is written, so
// that it never has to be held whole: a project's audio is read from the engine this way. A
// failed read fails the write with its text.
Result<void, Failure> writeFileAtomically(const QString& destination, QByteArrayView head,
                                          qint64 bodyBytes, const BodyReader& read);

// A small file of `bytes` (settings, a record, a secret) written the same way. `mode`, when
// given, is the file's exact mode whether it is new or replaces one (a secret's 0600).
Result<void, Failure> writeSmallFileAtomically(const QString& destination, QByteArrayView bytes,
                                               std::optional<mode_t> mode = std::nullopt);

// Removes the hidden temporary files in `folder` that writes of processes now dead left behind
// (a save or an export killed midway); the number removed.
int sweepLeftoverTemporaries(const QString& folder);

// Whether a write to `destination` may go ahead for who owns the links and folders on the way
// (qbCheckWriteDestination), or the refusal's text: asked before costly work (a capture, a
// rendering) whose result could only be refused. The write checks again.
Result<void, Failure> checkWriteDestination(const QString& destination);

} // namespace morrowdale
