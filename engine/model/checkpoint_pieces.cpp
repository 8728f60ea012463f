/*
 * Handles audio described as a list of pieces, where a piece names a run of frames in a stretch
 * held in memory or in a file. append and slice build such lists without touching samples,
 * sharedPrefix and sharedSuffix measure how far two lists name the same frames from either end,
 * and copyFrames gathers a range into channel arrays. anySpilled and copyFrames both go through
 * slice, so a range reaching past the end is cut to what the pieces hold.
 */
#include "model/checkpoint_pieces.h"

#include "model/thread_team.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace quillbarrow::checkpoint {

namespace {

// Memory-to-memory copies above this many frames are shared among a few threads.
constexpr uint64_t kParallelFrames = uint64_t{1} << 20;
constexpr uint64_t kChunkFrames = uint64_t{1} << 18;

void copyFromMemory(const Stretch& stretch, uint64_t first, uint64_t count, float* const* out) {
    const size_t channels = stretch.channels.size();
    const uint64_t chunks = (count + kChunkFrames - 1) / kChunkFrames;
    std::atomic<uint64_t> next{0};
    auto work = [&] {
        // k numbers chunk and channel together. With 2 channels and 600000 frames there are 3
        // chunks and 6 tasks; k = 5 is channel 1 from frame 524288, with the remaining 75712
        // frames.
        for (uint64_t k = next++; k < chunks * channels; k = next++) {
            const size_t c = k % channels;
            const uint64_t at = (k / channels) * kChunkFrames;
            const uint64_t n = std::min(kChunkFrames, count - at);
            std::memcpy(out[c] + at, stretch.channels[c].data() + first + at, n * sizeof(float));
        }
    };
    runOnThreads(count >= kParallelFrames ? 4 : 1, work);
}

// The samples at frame `offset` of piece `piece`, walking from the front.
struct Cursor {
    size_t piece = 0;
    uint64_t offset = 0;
};

} // namespace

uint64_t frameCount(const Pieces& pieces) {
    uint64_t total = 0;
    for (const Piece& p : pieces) total += p.frames;
    return total;
}

void append(Pieces& pieces, const Piece& piece) {
    if (piece.frames == 0) return;
    if (!pieces.empty()) {
        Piece& last = pieces.back();
        // A piece that continues the last one in the same stretch extends it: frames 0 to 100,
        // then 100 to 150, become one piece of 150.
        if (last.stretch == piece.stretch && last.first + last.frames == piece.first) {
            last.frames += piece.frames;
            return;
        }
    }
    pieces.push_back(piece);
}

Pieces slice(const Pieces& pieces, uint64_t from, uint64_t to) {
    Pieces out;
    uint64_t at = 0;
    for (const Piece& p : pieces) {
        // The overlap of the range with this piece, in list positions. For pieces of 100 and 50
        // frames, slicing 80 to 120 takes 20 frames from offset 80 of the first and 20 from the
        // start of the second. An empty or reversed range gives no overlap.
        const uint64_t lo = std::max(from, at), hi = std::min(to, at + p.frames);
        if (lo < hi) append(out, {p.stretch, p.first + (lo - at), hi - lo});
        at += p.frames;
        if (at >= to) break;
    }
    return out;
}

// Compares where frames come from, not their values: equal samples in different stretches do not
// count as shared. Piece boundaries need not match, so one piece of 100 frames agrees fully with
// its split into 60 and 40.
uint64_t sharedPrefix(const Pieces& a, const Pieces& b) {
    uint64_t shared = 0;
    Cursor x, y;
    while (x.piece < a.size() && y.piece < b.size()) {
        const Piece& p = a[x.piece];
        const Piece& q = b[y.piece];
        if (p.stretch != q.stretch || p.first + x.offset != q.first + y.offset) break;
        // The shorter remainder ends at least one of the two pieces, so each turn moves a cursor
        // on.
        const uint64_t run = std::min(p.frames - x.offset, q.frames - y.offset);
        shared += run;
        x.offset += run;
        y.offset += run;
        if (x.offset == p.frames) x = {x.piece + 1, 0};
        if (y.offset == q.frames) y = {y.piece + 1, 0};
    }
    return shared;
}

// The result may overlap sharedPrefix's: for two equal lists, both return the full length.
uint64_t sharedSuffix(const Pieces& a, const Pieces& b) {
    // The same walk from the back: offsets count frames from a piece's end.
    uint64_t shared = 0;
    size_t i = a.size(), j = b.size();
    uint64_t x = 0, y = 0;
    while (i > 0 && j > 0) {
        const Piece& p = a[i - 1];
        const Piece& q = b[j - 1];
        if (p.stretch != q.stretch || p.first + p.frames - x != q.first + q.frames - y) break;
        const uint64_t run = std::min(p.frames - x, q.frames - y);
        shared += run;
        x += run;
        y += run;
        if (x == p.frames) --i, x = 0;
        if (y == q.frames) --j, y = 0;
    }
    return shared;
}

bool anySpilled(const Pieces& pieces, uint64_t from, uint64_t to) {
    for (const Piece& p : slice(pieces, from, to))
        if (!p.stretch->inMemory()) return true;
    return false;
}

// `out` needs an array for each channel of the stretches, with room for the frames copied. A
// failed read returns at once, leaving the samples of earlier pieces already written.
Expected<void> copyFrames(const Pieces& pieces, uint64_t from, uint64_t to, float* const* out) {
    std::vector<float*> at;
    uint64_t done = 0;
    for (const Piece& p : slice(pieces, from, to)) {
        const Stretch& s = *p.stretch;
        at.resize(s.channelCount);
        for (size_t c = 0; c < s.channelCount; ++c) at[c] = out[c] + done;
        if (s.inMemory())
            copyFromMemory(s, p.first, p.frames, at.data());
        else if (auto read = s.file->readFrames(p.first, p.frames, at.data()); !read)
            return read;
        done += p.frames;
    }
    return {};
}

} // namespace quillbarrow::checkpoint
