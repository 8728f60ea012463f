#pragma once

#include <QObject>

namespace morrowdale {

// The Transition Studio's state, one per process, kept by the application state. The studio layer
// fills it with its decks, specification and render; until then it holds nothing.
class StudioState : public QObject {
    Q_OBJECT

  public:
    explicit StudioState(QObject* parent = nullptr) : QObject(parent) {}
};

} // namespace morrowdale
