#include "bridge/qb_files.h"

#include "files/file_name_fit.h"
#include "files/file_tags.h"
#include "model/private_temp_folder.h"

#include <utility>

static_assert(kQBMaxFileNameBytes == quillbarrow::kMaxFileNameBytes);

std::optional<QBDecodedAudio> qbDecodeFile(const std::string& path) {
    QBDecodedAudio audio;
    if (!quillbarrow::decode::loadAudioFile(path, audio).has_value()) return std::nullopt;
    return audio;
}

QBFileTags qbReadFileTags(const std::string& path) {
    return quillbarrow::readFileTags(path);
}

std::string qbFitFileName(const std::string& name, size_t maxBytes) {
    return quillbarrow::fitFileName(name, maxBytes);
}

QBWriteDestination qbCheckWriteDestination(const std::string& path) {
    return quillbarrow::checkWriteDestination(path);
}

quillbarrow::Expected<QBOpenedDestination> qbOpenWriteDestination(const std::string& path) {
    return quillbarrow::openWriteDestination(path);
}

quillbarrow::Expected<int> qbOpenCheckedFolder(const std::string& folder) {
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
