#pragma once

#include "bridge/qb_error.h"
#include "files/atomic_file.h"
#include "files/decode.h"
#include "files/export_tags.h"
#include "files/leftover_temporaries.h"
#include "files/regular_file.h"
#include "files/write_destination.h"

#include <cstddef>
#include <optional>
#include <string>

// The engine's file services the application uses beside an open audio: decoding a file of its
// own (the studio's decks), reading the tags a file carries, fitting the names it makes to the
// file system, checking and atomically replacing a destination, and handing over the private
// temporary folder. Paths are native bytes (QFile::encodeName). What can fail answers a QBResult
// with the sentence the user reads; what cannot (tags, name fitting, sweeping) answers its value.

// A decoded file: planar float channels at the file's own rate.
using QBDecodedAudio = quillbarrow::decode::DecodedAudio;
// The whole file decoded by the readers QBHost::openURL uses, or why it cannot be read.
QBResult<QBDecodedAudio> qbDecodeFile(const std::string& path);

// The tags a file already carries (texts empty when absent, the cover picture's bytes as
// stored); a file that cannot be opened carries none, which is a reading, not a failure
// (file_tags.h).
using QBFileTags = quillbarrow::ExportTags;
QBFileTags qbReadFileTags(const std::string& path);

// The longest name (one path component) of the usual Linux file systems, in bytes.
inline constexpr size_t kQBMaxFileNameBytes = 255;
// `name` cut to at most `maxBytes` bytes, its extension kept (file_name_fit.h).
std::string qbFitFileName(const std::string& name, size_t maxBytes);

// The destination a write meant for a path would land on (as found), or why it must not
// (write_destination.h).
QBResult<std::string> qbCheckWriteDestination(const std::string& path);

// The destination of a write held open by its folder's descriptor, or why a write there is
// refused (write_destination.h).
using QBOpenedDestination = quillbarrow::OpenedDestination;
QBResult<QBOpenedDestination> qbOpenWriteDestination(const std::string& path);
// The folder at a path reached by the same rules, as an O_PATH descriptor the caller closes.
QBResult<int> qbOpenCheckedFolder(const std::string& folder);
// The mark of the application's temporary files (leftover_temporaries.h).
inline constexpr const char* kQBTemporaryMark = quillbarrow::kTemporaryMark;
// Removes the temporary files of atomic writes whose writer died, in an open folder or at a path;
// the number removed (leftover_temporaries.h).
int qbSweepLeftoverTemporaries(int folderFd);
int qbSweepLeftoverTemporaries(const std::string& folder);

// A path opened for reading without ever waiting on a pipe, judged by what it opened
// (regular_file.h).
using QBRegularFile = quillbarrow::RegularFile;
inline constexpr const char* kQBNotARegularFile = quillbarrow::kNotARegularFile;

// A file replaced only once its new content is complete (atomic_file.h).
using QBAtomicFile = quillbarrow::AtomicFile;

// The private temporary folder the application checked, for the engine's spill files from now
// on (private_temp_folder.h).
void qbSetPrivateTempFolder(std::string path);
