#pragma once

#include "base/result.h"

#include <cstdint>

namespace morrowdale {

// Copies of a range of one file that keep its holes: a sparse 4 GiB file with 20 MB of data
// takes 20 MB on the disk again, not 4 GiB. Works on open descriptors, at explicit offsets
// (their file positions are left alone). A file system that cannot tell holes (no SEEK_DATA)
// is taken as all data; within data, whole runs of zeros are skipped as well when the kernel
// cannot copy file to file.
namespace SparseCopy {

// Bytes of data, holes left out, in [offset, offset + bytes) of `fd`.
int64_t dataBytes(int fd, int64_t offset, int64_t bytes);

// Reserves in `to` (empty) the space the data of [offset, offset + bytes) of `from` will take,
// at the same places relative to `offset`: a full disk fails here, before anything is copied,
// with the file system's text. A file system that cannot reserve is not an error.
Result<void, Failure> reserve(int from, int64_t offset, int to, int64_t bytes);

// Copies [offset, offset + bytes) of `from` to the start of `to`, holes kept, and gives `to`
// that length; a failure with the file system's text (a short source included).
Result<void, Failure> copy(int from, int64_t offset, int to, int64_t bytes);

} // namespace SparseCopy

} // namespace morrowdale
