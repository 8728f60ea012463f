#include "llm/llm_settings_notifier.h"

#include <QCoreApplication>

namespace morrowdale {

LLMSettingsNotifier& LLMSettingsNotifier::shared() {
    static LLMSettingsNotifier* const notifier = [] {
        auto* made = new LLMSettingsNotifier; // lives for the process
        // The first use may come from a worker; the object belongs with the application.
        if (QCoreApplication* app = QCoreApplication::instance()) made->moveToThread(app->thread());
        return made;
    }();
    return *notifier;
}

} // namespace morrowdale
