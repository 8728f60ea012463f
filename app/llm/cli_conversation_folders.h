#pragma once

#include "llm/llm_error.h"
#include "llm/llm_provider.h"

#include <QString>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace morrowdale {

// Private working folders that last as long as a conversation with a command-line tool. Some
// tools keep their sessions per working folder, so every turn of one conversation has to run in
// the same folder. A folder is made (mode 0700, in the application's private temporary folder)
// for a conversation's first turn, named by the session id the tool then reports, and handed out
// again for the later turns of that session. A conversation ends when more than `capacity` newer
// ones were kept after it, or when the set is destroyed: its folder is removed and `forget` is
// called with the folder's path first, so that the tool's own records of that folder go too.
// Safe on any thread.
class CLIConversationFolders {
  public:
    using Forget = std::function<void(const QString& folder)>;
    static constexpr int kDefaultCapacity = 16;

    explicit CLIConversationFolders(Forget forget, int capacity = kDefaultCapacity);
    ~CLIConversationFolders();
    CLIConversationFolders(const CLIConversationFolders&) = delete;
    CLIConversationFolders& operator=(const CLIConversationFolders&) = delete;

    // The folder of the conversation `sessionID`, if it is still kept.
    std::optional<QString> folderOf(const QString& sessionID) const;
    // A new empty folder for a conversation that has no session id yet.
    LLMOutcome<QString> makeFolder() const;
    // Keeps `folder` for the conversation `sessionID`; ends the oldest conversations over capacity.
    void keep(const QString& sessionID, const QString& folder);
    // Ends the conversation held in `folder` (kept or not).
    void end(const QString& folder);

    // Runs `turn` in the folder of the conversation `sessionID`, or in a new folder when the
    // conversation has none (a first turn, or one this set no longer keeps). A new folder is
    // kept for the session id of the turn's result, or ended when the turn failed.
    LLMTurnOutcome runTurn(const std::optional<LLMSessionID>& sessionID,
                           const std::function<LLMTurnOutcome(const QString& folder)>& turn);

  private:
    struct Kept {
        QString sessionID;
        QString folder;
    };
    void remove(const QString& folder) const;

    Forget forget_;
    int capacity_;
    mutable std::mutex mutex_;
    std::deque<Kept> kept_; // oldest first
};

} // namespace morrowdale
