/*
 * Keeps snapshots as lists of shared stretches, so taking one of audio the store still recognises
 * copies no samples. Recognition rests on a single tracked record: each edit reported to the store
 * moves it on, while an edit that does not match empties it, and the next checkpoint then makes a
 * full copy. An edit must be reported after its revision has moved by one and before anything else
 * changes the audio. Making a full copy is also when older stretches are written to files to stay
 * within the budget. Snapshots and the tracked record own the stretches jointly, under one mutex.
 */
#include "model/checkpoint_store.h"

#include "model/channel_copy.h"

#include <algorithm>
#include <set>
#include <unistd.h>

namespace quillbarrow::checkpoint {

namespace {

constexpr uint64_t kBudgetCeiling = uint64_t{1} << 30;

uint64_t sampleBytes(const PlanarChannels& channels) {
    uint64_t total = 0;
    for (const auto& ch : channels) total += ch.size() * sizeof(float);
    return total;
}

// Writes an in-memory stretch out and frees its arrays; left in memory when that fails.
void spill(Stretch& stretch) {
    auto file = SpillFile::write(stretch.channels);
    // The file stays unset on failure, so inMemory() still answers true; copyOf() relies on that
    // to see whether memory was gained.
    if (!file) return;
    stretch.file = std::move(*file);
    PlanarChannels().swap(stretch.channels);
}

Pieces whole(const std::shared_ptr<Stretch>& stretch) {
    Pieces pieces;
    append(pieces, {stretch, 0, stretch->frames});
    return pieces;
}

} // namespace

uint64_t Store::defaultMemoryBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf answers -1 for a value it cannot give, which would turn into a huge number once cast
    // to unsigned.
    if (pages <= 0 || pageSize <= 0) return kBudgetCeiling;
    // With 4 GiB of memory the budget is 512 MiB; from 8 GiB up the ceiling applies.
    return std::min(kBudgetCeiling,
                    static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 8);
}

Store::Store(uint64_t memoryBudget) : memoryBudget_(memoryBudget) {}

// --- Following the audio ---

bool Store::tracks(const AudioGraph& audio) const {
    const Tracked& t = tracked_;
    if (t.audio != &audio || t.revision != audio.revision || t.sampleRate != audio.sampleRate ||
        t.data.size() != audio.channels.size() || t.pieces.empty() ||
        frameCount(t.pieces) != audio.frameCount())
        return false;
    // A matching revision is not enough: arrays that were swapped or moved, or channels of unequal
    // length, also count as a different audio.
    for (size_t c = 0; c < audio.channels.size(); ++c)
        if (t.data[c] != audio.channels[c].data() || audio.channels[c].size() != audio.frameCount())
            return false;
    return true;
}

bool Store::tracksOneOn(const AudioGraph& audio, uint64_t frames) const {
    // The array pointers are not compared, as tracks() does, because an edit may have reallocated
    // them; their number must still match.
    const Tracked& t = tracked_;
    return t.audio == &audio && t.revision + 1 == audio.revision &&
           t.sampleRate == audio.sampleRate && t.data.size() == audio.channels.size() &&
           !t.pieces.empty() && frameCount(t.pieces) == frames;
}

void Store::track(const AudioGraph& audio, Pieces pieces) {
    tracked_ = Tracked{std::move(pieces), &audio, audio.revision, audio.sampleRate, {}};
    // The pointers are kept for comparison and are not read through.
    for (const auto& ch : audio.channels) tracked_.data.push_back(ch.data());
}

void Store::noteCut(const AudioGraph& audio, uint64_t from, uint64_t to) {
    // An empty or reversed range would make to - from zero or wrap, so the audio is forgotten
    // instead.
    if (from >= to) {
        std::lock_guard lock(mutex_);
        tracked_ = {};
        return;
    }
    noteSplice(audio, from, to - from, {});
}

void Store::noteInsert(const AudioGraph& audio, uint64_t at, PlanarChannels inserted) {
    if (inserted.empty() || inserted.front().empty()) {
        std::lock_guard lock(mutex_);
        tracked_ = {};
        return;
    }
    noteSplice(audio, at, 0, std::move(inserted));
}

void Store::noteSplice(const AudioGraph& audio, uint64_t from, uint64_t removed,
                       PlanarChannels inserted) {
    std::lock_guard lock(mutex_);
    const uint64_t count = inserted.empty() ? 0 : inserted.front().size();
    const uint64_t after = audio.frameCount();
    const bool even = std::all_of(inserted.begin(), inserted.end(),
                                  [&](const Channel& ch) { return ch.size() == count; });
    // The length before the edit, after − count + removed, without wrapping.
    const bool fits = count <= after && removed <= UINT64_MAX - (after - count);
    // For example, 1000 frames after an edit that put 200 in place of 50 means 1000 - 200 + 50 =
    // 850 before it.
    const uint64_t before = fits ? after - count + removed : 0;
    // The order matters: `removed > before` is ruled out first, so `before - removed` cannot wrap.
    // A pure cut passes no channels, hence the channel count is compared only when something was
    // inserted.
    if (!fits || !even || (count == 0 && removed == 0) || removed > before ||
        from > before - removed || (count != 0 && inserted.size() != audio.channels.size()) ||
        !tracksOneOn(audio, before)) {
        tracked_ = {};
        return;
    }
    // With 850 frames before, from 100, removed 50 and 200 inserted, the result is [0, 100), the
    // new 200, then [150, 850): 1000 frames in all.
    Pieces pieces = slice(tracked_.pieces, 0, from);
    if (count != 0) {
        auto stretch = std::make_shared<Stretch>();
        // Size and channel count are read before the samples are moved out below.
        stretch->bytes = sampleBytes(inserted);
        stretch->channelCount = inserted.size();
        stretch->frames = count;
        stretch->order = nextOrder_++;
        stretch->channels = std::move(inserted);
        append(pieces, {stretch, 0, count});
    }
    for (const Piece& p : slice(tracked_.pieces, from + removed, before)) append(pieces, p);
    track(audio, std::move(pieces));
}

// --- Memory ---

std::vector<Stretch*> Store::liveStretches() const {
    // A set, so a stretch shared by several snapshots is counted and spilled once. The raw
    // pointers hold good while the lock is held and the owners stay in place.
    std::set<Stretch*> seen;
    for (const auto& [id, snap] : snapshots_)
        for (const Piece& p : snap.pieces) seen.insert(p.stretch.get());
    for (const Piece& p : tracked_.pieces) seen.insert(p.stretch.get());
    std::vector<Stretch*> out(seen.begin(), seen.end());
    // The set is ordered by address, which says nothing about age.
    std::sort(out.begin(), out.end(), [](Stretch* a, Stretch* b) { return a->order < b->order; });
    return out;
}

uint64_t Store::bytesInMemory() const {
    uint64_t total = 0;
    for (Stretch* s : liveStretches())
        if (s->inMemory()) total += s->bytes;
    return total;
}

std::shared_ptr<Stretch> Store::copyOf(const AudioGraph& audio, PlanarChannels reusable) {
    auto stretch = std::make_shared<Stretch>();
    stretch->bytes = sampleBytes(audio.channels);
    stretch->channelCount = audio.channels.size();
    stretch->frames = audio.frameCount();
    stretch->order = nextOrder_++;

    // The new stretch has no owner in the store yet, so its bytes are not in this sum and are
    // added in each test below.
    uint64_t inMemory = bytesInMemory();
    // A copy larger than the whole budget could not fit however much was written out, so the older
    // stretches are left alone.
    if (stretch->bytes <= memoryBudget_) {
        // Make room by writing out the oldest stretches still in memory.
        for (Stretch* older : liveStretches()) {
            if (inMemory + stretch->bytes <= memoryBudget_) break;
            if (!older->inMemory()) continue;
            spill(*older);
            // Counted as freed only if the write succeeded; otherwise the next oldest is tried.
            if (!older->inMemory()) inMemory -= older->bytes;
        }
    }
    // Still too big: the samples go straight from the audio to a file. If that write fails the
    // file stays null, and the copy below is made in memory even over the budget.
    if (inMemory + stretch->bytes > memoryBudget_)
        stretch->file = SpillFile::write(audio.channels).value_or(nullptr);
    if (!stretch->file) {
        stretch->channels = std::move(reusable);
        copyChannels(audio.channels, stretch->channels);
    }
    return stretch;
}

// --- Snapshots ---

int64_t Store::checkpoint(const AudioGraph& audio) {
    std::lock_guard lock(mutex_);
    const int64_t id = nextID_++;

    // The oldest snapshot would be dropped once the new one is in: drop it first, and keep its
    // arrays for a new copy when nothing else shares them (their pages are already mapped).
    PlanarChannels reusable;
    while (snapshots_.size() >= kMaxSnapshots) {
        Pieces& oldest = snapshots_.begin()->second.pieces;
        // A use count of 1 means neither another snapshot nor the tracked audio shares the
        // stretch, so its arrays may be taken.
        if (oldest.size() == 1 && oldest.front().stretch.use_count() == 1 &&
            oldest.front().stretch->inMemory())
            reusable = std::move(oldest.front().stretch->channels);
        snapshots_.erase(snapshots_.begin());
    }

    Snapshot snap{{}, audio.sampleRate, audio.channels.size()};
    if (tracks(audio)) {
        snap.pieces = tracked_.pieces;
    } else {
        // Forgetting first releases stretches that no snapshot holds, so copyOf() neither counts
        // them nor spends time writing them out.
        tracked_ = {};
        snap.pieces = whole(copyOf(audio, std::move(reusable)));
        track(audio, snap.pieces);
    }
    snapshots_.insert_or_assign(id, std::move(snap));
    return id;
}

bool Store::has(int64_t id) const {
    std::lock_guard lock(mutex_);
    return snapshots_.count(id) != 0;
}

void Store::drop(int64_t id) {
    std::lock_guard lock(mutex_);
    // The tracked record keeps its own references, so the audio is still recognised after its
    // snapshot goes.
    snapshots_.erase(id);
}

void Store::clear() {
    std::lock_guard lock(mutex_);
    snapshots_.clear();
    tracked_ = {};
    // Stretch order is not restarted with the ids; it only has to keep rising.
    nextID_ = 1;
}

std::shared_ptr<void> Store::takeAll() {
    struct Held {
        std::map<int64_t, Snapshot> snapshots;
        Tracked tracked;
    };
    // Made before the lock is taken, and filled by swapping, so no samples are freed while other
    // callers wait.
    auto held = std::make_shared<Held>();
    std::lock_guard lock(mutex_);
    held->snapshots.swap(snapshots_);
    std::swap(held->tracked, tracked_);
    nextID_ = 1;
    return held;
}

std::vector<int64_t> Store::ids() const {
    std::lock_guard lock(mutex_);
    std::vector<int64_t> out;
    out.reserve(snapshots_.size());
    for (const auto& [id, snap] : snapshots_) out.push_back(id);
    return out;
}

} // namespace quillbarrow::checkpoint
