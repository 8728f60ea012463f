#pragma once

#include "model/audio_graph.h"

#include <cstdint>

namespace quillbarrow::studio {

// A tempo-matched deck as the mixer reads it. The deck is `totalFrames` long, but only frames
// [firstFrame, firstFrame + window length) need to exist: the renderer prepares just the stretch
// the transition plays (and the alignment search looks at), and the mixer never reads outside
// it. A view of a whole deck has firstFrame 0 and its full length. Borrowed, never owned.
struct DeckView {
    const PlanarChannels* channels = nullptr;
    int64_t firstFrame = 0;
    int64_t totalFrames = 0;

    static DeckView whole(const PlanarChannels& deck) {
        return {&deck, 0, deck.empty() ? 0 : static_cast<int64_t>(deck.front().size())};
    }

    size_t channelCount() const { return channels ? channels->size() : 0; }
    // No channel, or a deck without frames.
    bool empty() const { return channelCount() == 0 || totalFrames <= 0; }
    int64_t windowFrames() const {
        return channelCount() == 0 ? 0 : static_cast<int64_t>(channels->front().size());
    }
    // Sample `frame` (0 ≤ frame < totalFrames) of a channel; 0 outside the prepared window.
    float sample(size_t channel, int64_t frame) const {
        const int64_t local = frame - firstFrame;
        const auto& ch = (*channels)[channel];
        return local >= 0 && local < static_cast<int64_t>(ch.size()) ? ch[size_t(local)] : 0.0f;
    }
    // True when frames [from, to) of the deck lie inside the prepared window.
    bool covers(int64_t from, int64_t to) const {
        return from >= firstFrame && to <= firstFrame + windowFrames();
    }
};

// Frames [firstFrame, firstFrame + window length) of a prepared deck of totalFrames frames, owned.
struct DeckWindow {
    PlanarChannels channels;
    int64_t firstFrame = 0;
    int64_t totalFrames = 0;

    DeckView view() const { return {&channels, firstFrame, totalFrames}; }
};

} // namespace quillbarrow::studio
