#include "settings/provider_selection.h"

#include "base/telemetry.h"

namespace morrowdale {

ProviderSelection ProviderSelection::initial() {
    const LLMProviderKind current = llmkind::current();
    const LLMProviderCategory own = llmkind::category(current);
    ProviderSelection selection;
    const bool shown = llmkind::isCategoryShown(own);
    selection.category = shown ? own : LLMProviderCategory::apiKey;
    selection.vendor = shown ? llmkind::vendor(current) : LLMProviderVendor::anthropic;
    return selection;
}

bool ProviderSelection::apply() const {
    const LLMProviderKind chosen = kind();
    if (chosen == llmkind::effective(llmkind::current())) return false;
    llmkind::setCurrent(chosen);
    Telemetry::logEvent(Telemetry::Event::llmProviderSelected,
                        QVariantMap{{u"provider"_qs, llmkind::rawValue(chosen)}});
    return true;
}

QString ProviderSelection::vendorLabel(LLMProviderVendor vendor, LLMProviderCategory category) {
    const bool cli = category == LLMProviderCategory::cli;
    switch (vendor) {
    case LLMProviderVendor::anthropic:
        return cli ? u"Claude Code / Anthropic"_qs : u"Claude / Anthropic"_qs;
    case LLMProviderVendor::openai:
        return cli ? u"Codex / OpenAI"_qs : u"ChatGPT / OpenAI"_qs;
    case LLMProviderVendor::google:
        break;
    }
    return u"Gemini / Google"_qs;
}

} // namespace morrowdale
