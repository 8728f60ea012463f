/*
 * Gives each conversation a working folder and deletes it when the conversation ends. runTurn
 * looks the folder up by session id or makes one, runs the turn in it, then files a new folder
 * under the reported id or ends it. The list kept_ is shared between threads under mutex_, which
 * is released before a turn runs or a folder is deleted.
 */
#include "llm/cli_conversation_folders.h"

#include "base/private_temp_dir.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>

namespace morrowdale {

// At least 1, since a capacity of 0 would make keep evict the folder it has just added.
CLIConversationFolders::CLIConversationFolders(Forget forget, int capacity)
    : forget_(std::move(forget)), capacity_(std::max(1, capacity)) {}

CLIConversationFolders::~CLIConversationFolders() {
    // Takes no lock, so every turn must have finished before the set is destroyed.
    for (const Kept& kept : kept_) remove(kept.folder);
}

std::optional<QString> CLIConversationFolders::folderOf(const QString& sessionID) const {
    std::lock_guard lock(mutex_);
    for (const Kept& kept : kept_)
        if (kept.sessionID == sessionID) return kept.folder;
    return std::nullopt;
}

LLMOutcome<QString> CLIConversationFolders::makeFolder() const {
    const Result<QString, Failure> privateFolder = ensurePrivateTempDir();
    if (!privateFolder) return LLMError::processFailed(-1, privateFolder.error().text);
    QTemporaryDir folder(*privateFolder + QStringLiteral("/conversation-XXXXXX")); // 0700
    if (!folder.isValid()) return LLMError::processFailed(-1, folder.errorString());
    // Otherwise the folder would vanish as this local object goes out of scope.
    folder.setAutoRemove(false);
    return folder.path();
}

void CLIConversationFolders::keep(const QString& sessionID, const QString& folder) {
    // Paths are collected under the lock and removed after it, so slow disk work and the forget
    // callback do not block other threads.
    std::vector<QString> ended;
    {
        std::lock_guard lock(mutex_);
        const auto same = [&](const Kept& kept) {
            return kept.sessionID == sessionID || kept.folder == folder;
        };
        // Keeps each session id and each folder in the list at most once; a repeated one moves to
        // the newest place.
        kept_.erase(std::remove_if(kept_.begin(), kept_.end(), same), kept_.end());
        kept_.push_back({sessionID, folder});
        while (static_cast<int>(kept_.size()) > capacity_) {
            ended.push_back(kept_.front().folder);
            kept_.pop_front();
        }
    }
    for (const QString& old : ended) remove(old);
}

void CLIConversationFolders::end(const QString& folder) {
    {
        std::lock_guard lock(mutex_);
        kept_.erase(std::remove_if(kept_.begin(), kept_.end(),
                                   [&](const Kept& kept) { return kept.folder == folder; }),
                    kept_.end());
    }
    remove(folder);
}

LLMTurnOutcome
CLIConversationFolders::runTurn(const std::optional<LLMSessionID>& sessionID,
                                const std::function<LLMTurnOutcome(const QString& folder)>& turn) {
    // A turn in a kept folder changes nothing in the list: failure does not end the conversation,
    // and success does not renew its age.
    if (sessionID)
        if (const std::optional<QString> kept = folderOf(sessionID->rawValue)) return turn(*kept);
    const LLMOutcome<QString> made = makeFolder();
    if (!made) return made.error();
    LLMTurnOutcome outcome = turn(*made);
    if (outcome)
        keep(outcome->sessionID.rawValue, *made);
    else
        end(*made);
    return outcome;
}

void CLIConversationFolders::remove(const QString& folder) const {
    // Calling an empty std::function would throw.
    if (forget_) forget_(folder);
    QDir(folder).removeRecursively();
}

} // namespace morrowdale
