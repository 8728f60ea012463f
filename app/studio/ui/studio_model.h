#pragma once

#include "studio/studio_state.h"

#include <QString>

#include <functional>

namespace morrowdale {
class AudioDocument;
} // namespace morrowdale

namespace morrowdale::studioui {

// What the studio sheet and its deck rows show and drive: the studio's state, the loaded mix (a
// rendering becomes a repair only while one is open), and the operations only the application
// has (analysing a deck's file, rendering the transition, the sheet's shown flag). The window
// fills it; the views never see the application's own type.
struct StudioModel {
    StudioState& studio;
    AudioDocument& document;
    // Analyses `path` for `deck` and seeds the deck.
    std::function<void(const QString& path, StudioState::Deck deck)> loadDeck;
    // Renders the transition; with `addToRepairs` the file becomes a repair recording.
    // `completion` runs once a render of the current settings is stored.
    std::function<void(bool addToRepairs, std::function<void(const StudioRenderResult&)> completion,
                       bool finer)>
        render;
    std::function<bool()> isShown;
    // Clears the shown flag (which stops the studio's preview).
    std::function<void()> close;
};

} // namespace morrowdale::studioui
