#include "llm/llm_settings_notifier.h"

namespace morrowdale {

LLMSettingsNotifier& LLMSettingsNotifier::shared() {
    static LLMSettingsNotifier* const notifier = new LLMSettingsNotifier; // lives for the process
    return *notifier;
}

} // namespace morrowdale
