#pragma once

#include "llm/llm_provider_kind.h"

#include <QString>

namespace morrowdale {

// The settings window's two pickers: how the model is reached (an API key or a command-line tool)
// and whose it is. The pair names one provider kind. The pickers start from the current kind
// (the command-line category counts only while it is shown); a later change of the pair that
// names another kind than the effective current one makes it current and logs
// "llm_provider_selected". GUI thread only.
struct ProviderSelection {
    LLMProviderCategory category = LLMProviderCategory::apiKey;
    LLMProviderVendor vendor = LLMProviderVendor::anthropic;

    LLMProviderKind kind() const { return llmkind::fromPickers(vendor, category); }

    // The pickers as the window opens.
    static ProviderSelection initial();
    // After a picker changed: stores the pair's kind and logs the event unless it is already the
    // effective current kind. Returns whether anything was stored.
    bool apply() const;

    // The vendor picker's label of `vendor` in `category`.
    static QString vendorLabel(LLMProviderVendor vendor, LLMProviderCategory category);
};

} // namespace morrowdale
