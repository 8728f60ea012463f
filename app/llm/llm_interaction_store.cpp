#include "llm/llm_interaction_store.h"

#include <QCoreApplication>
#include <QThread>

namespace morrowdale {

LLMInteractionStore& LLMInteractionStore::shared() {
    static LLMInteractionStore* const store = [] {
        auto* made = new LLMInteractionStore; // lives as long as the process
        // The first use may come from a provider's worker thread; the store belongs to the GUI.
        if (QCoreApplication* app = QCoreApplication::instance()) made->moveToThread(app->thread());
        return made;
    }();
    return *store;
}

LLMInteractionStore::LLMInteractionStore(QObject* parent) : QObject(parent) {}

void LLMInteractionStore::append(const LLMInteraction& interaction) {
    interactions_.append(interaction);
    emit interactionsChanged();
    if (interactions_.size() > cap) {
        interactions_.remove(0, interactions_.size() - cap);
        emit interactionsChanged();
    }
}

} // namespace morrowdale
