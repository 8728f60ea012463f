#pragma once

#include <QString>

#include <optional>

namespace morrowdale {

// The folder an export starts from: the stored folder (as stored), else the user's documents
// folder as the desktop names it (made when missing: a fresh home has none), else the folder of
// the file being exported from (`sourceFile`), else the home folder.
QString defaultExportFolder(const std::optional<QString>& sourceFile);
// The same without the stored folder: for when the stored one cannot take the file.
QString unstoredExportFolder(const std::optional<QString>& sourceFile);
// Makes the user's documents folder when `destination` lies directly in it and it is missing.
void ensureDocumentsFolderFor(const QString& destination);

} // namespace morrowdale
