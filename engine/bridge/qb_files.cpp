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

void qbSetPrivateTempFolder(std::string path) {
    quillbarrow::setPrivateTempFolder(std::move(path));
}
