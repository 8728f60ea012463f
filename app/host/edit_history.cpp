/*
 * Gives edit kinds their text names and filters an undo or redo stack by the oldest checkpoint id
 * the engine can still hold.
 */
#include "host/edit_history.h"

#include "bridge/qb_host.h"

namespace morrowdale {

QString editKindText(WaveformEditCheckpoint::Kind kind) {
    using Kind = WaveformEditCheckpoint::Kind;
    switch (kind) {
    case Kind::cut:
        return u"cut"_qs;
    case Kind::paste:
        return u"paste"_qs;
    case Kind::deleteRange:
        return u"delete"_qs;
    case Kind::replaceTransition:
        return u"replaceTransition"_qs;
    case Kind::shift:
        return u"shift"_qs;
    case Kind::trim:
        return u"trim"_qs;
    case Kind::splice:
        return u"splice"_qs;
    }
    // Reached only by a value outside the enum, which yields a null string.
    return {};
}

QList<WaveformEditCheckpoint> restorableEdits(const QList<WaveformEditCheckpoint>& stack,
                                              int64_t newestCheckpointID,
                                              const QSet<int64_t>& released) {
    constexpr auto kHeld = static_cast<int64_t>(QBHost::kHeldCheckpoints);
    // The oldest id still held: the kHeld newest ids that were not released.
    int64_t oldestHeld = newestCheckpointID + 1;
    // Released ids are skipped without being counted. With 8 held, a newest id of 12 and 11
    // released, the walk counts 12, 10, 9, 8, 7, 6, 5 and 4, so entries from 4 up stay.
    for (int64_t id = newestCheckpointID, held = 0; id > 0 && held < kHeld; --id) {
        if (released.contains(id)) continue;
        oldestHeld = id;
        ++held;
    }
    QList<WaveformEditCheckpoint> kept;
    for (const WaveformEditCheckpoint& entry : stack)
        if (entry.checkpointID > 0 && entry.checkpointID >= oldestHeld) kept.append(entry);
    return kept;
}

} // namespace morrowdale
