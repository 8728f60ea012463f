/*
 * Passes the application's file requests on to the engine's file services and hands their answers
 * back in the bridge's types. It keeps no state of its own; the temporary folder set at the end is
 * held by the engine.
 */
#include "bridge/qb_files.h"

#include "files/file_name_fit.h"
#include "files/file_tags.h"
#include "model/private_temp_folder.h"

#include <utility>

// The header spells the limit out as its own number, so the build stops if the engine's limit
// moves away from it.
static_assert(kQBMaxFileNameBytes == quillbarrow::kMaxFileNameBytes);

QBResult<QBDecodedAudio> qbDecodeFile(const std::string& path) {
    QBDecodedAudio audio;
    const QBResult<void> loaded = quillbarrow::decode::loadAudioFile(path, audio);
    if (!loaded) return loaded.error();
    return audio;
}

QBFileTags qbReadFileTags(const std::string& path) {
    return quillbarrow::readFileTags(path);
}

std::string qbFitFileName(const std::string& name, size_t maxBytes) {
    return quillbarrow::fitFileName(name, maxBytes);
}

QBResult<std::string> qbCheckWriteDestination(const std::string& path) {
    quillbarrow::WriteDestination found = quillbarrow::checkWriteDestination(path);
    // The engine reports a refusal as text, and an empty text means the path was accepted; here
    // that text becomes the message of an invalid-argument error.
    if (!found.refusal.empty())
        return quillbarrow::hostFailure(quillbarrow::kQBInvalidArgument, std::move(found.refusal));
    return std::move(found.path);
}

QBResult<QBOpenedDestination> qbOpenWriteDestination(const std::string& path) {
    return quillbarrow::openWriteDestination(path);
}

QBResult<int> qbOpenCheckedFolder(const std::string& folder) {
    return quillbarrow::openCheckedFolder(folder);
}

int qbSweepLeftoverTemporaries(int folderFd) {
    return quillbarrow::sweepLeftoverTemporaries(folderFd);
}

int qbSweepLeftoverTemporaries(const std::string& folder) {
    return quillbarrow::sweepLeftoverTemporaries(folder);
}

void qbSetPrivateTempFolder(std::string path) {
    quillbarrow::setPrivateTempFolder(std::move(path));
}
