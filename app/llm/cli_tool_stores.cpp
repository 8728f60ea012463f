#include "llm/cli_tool_stores.h"

#include "base/atomic_bulk_write.h"
#include "base/regular_file_open.h"

#include "llm/cli_process_runner.h"
#include "llm/json_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace morrowdale::clitoolstores {

namespace {

// The folder as given and as the kernel names it (a tool sees the resolved working folder).
QStringList spellings(const QString& folder) {
    QStringList names{QDir::cleanPath(folder)};
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (!canonical.isEmpty() && !names.contains(canonical)) names.append(canonical);
    return names;
}

// A single plain file name: nothing that could lead out of the store's folder.
bool isPlainName(const QString& name) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return plain.match(name).hasMatch() && name != QStringLiteral(".") &&
           name != QStringLiteral("..");
}

void removeFolder(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink()) return; // not a folder the tool made for us
    if (info.isDir()) QDir(path).removeRecursively();
}

} // namespace

void forgetClaudeProject(const QString& folder) {
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9]"));
    const QString projects = CLIProcessRunner::homeFolder() + QStringLiteral("/.claude/projects/");
    for (QString name : spellings(folder)) removeFolder(projects + name.replace(other, "-"));
}

void forgetGeminiProject(const QString& folder) {
    const QString store = CLIProcessRunner::homeFolder() + QStringLiteral("/.gemini/");
    const QString path = store + QStringLiteral("projects.json");
    QFile file;
    if (!openRegularFile(file, path)) return;
    std::optional<nlohmann::json> registry = jsontext::parseValue(file.readAll());
    file.close();
    if (!registry || !registry->is_object()) return;
    auto projects = registry->find("projects");
    if (projects == registry->end() || !projects->is_object()) return;
    QStringList shortNames;
    for (const QString& name : spellings(folder)) {
        const auto entry = projects->find(name.toStdString());
        if (entry == projects->end()) continue;
        if (entry->is_string())
            shortNames.append(QString::fromStdString(entry->get<std::string>()));
        projects->erase(entry);
    }
    if (shortNames.isEmpty()) return;
    // A failed write leaves the tool's registry as it was: the entry is only not forgotten.
    (void)writeSmallFileAtomically(path, QByteArray::fromStdString(registry->dump(2)));
    for (const QString& name : shortNames) {
        if (!isPlainName(name)) continue;
        removeFolder(store + QStringLiteral("tmp/") + name);
        removeFolder(store + QStringLiteral("history/") + name);
    }
}

} // namespace morrowdale::clitoolstores
