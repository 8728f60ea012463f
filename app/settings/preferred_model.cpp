#include "settings/preferred_model.h"

#include <array>

namespace morrowdale::preferredmodel {

namespace {

constexpr std::array kAnthropicFamilies{"opus", "sonnet", "haiku"};
constexpr std::array kOpenAIPrefixes{"gpt-5", "o4", "o3",      "gpt-4o",
                                     "gpt-4", "o1", "chatgpt", "gpt-3.5"};
constexpr std::array kOpenAIExcluded{"-mini",       "-nano",  "-turbo",  "-lite",    "-instruct",
                                     "-realtime",   "-audio", "-search", "-preview", "-tts",
                                     "-transcribe", "-image", "-pro",    "-codex",   "-thinking"};
constexpr std::array kGoogleFamilies{"gemini-2.5", "gemini-2.0", "gemini-1.5", "gemini-1.0",
                                     "gemini"};
constexpr std::array kGoogleExcluded{"flash", "lite", "nano", "embed", "tts", "vision-only"};

// A dash-part that is a date stamp: exactly 8 characters reading as a whole decimal number.
bool isDateStamp(const QString& part) {
    if (part.size() != 8) return false;
    bool ok = false;
    part.toLongLong(&ok, 10);
    return ok;
}

bool endsInDateStamp(const QString& id) {
    const QStringList parts = id.split(u'-', Qt::SkipEmptyParts);
    return !parts.isEmpty() && isDateStamp(parts.last());
}

template <size_t N>
bool containsAny(const QString& lowered, const std::array<const char*, N>& list) {
    for (const char* fragment : list)
        if (lowered.contains(QLatin1String(fragment))) return true;
    return false;
}

std::optional<QString> first(const QStringList& models) {
    if (models.isEmpty()) return std::nullopt;
    return models.first();
}

} // namespace

std::optional<QString> bestAnthropicModel(const QStringList& models) {
    for (const char* family : kAnthropicFamilies) {
        QStringList members;
        for (const QString& id : models)
            if (id.toLower().contains(QLatin1String(family))) members.append(id);
        if (members.isEmpty()) continue;
        for (const QString& id : members)
            if (!endsInDateStamp(id)) return id;
        return members.first();
    }
    return first(models);
}

std::optional<QString> bestOpenAIModel(const QStringList& models) {
    for (const char* prefix : kOpenAIPrefixes) {
        QStringList members;
        for (const QString& id : models)
            if (id.toLower().startsWith(QLatin1String(prefix))) members.append(id);
        if (members.isEmpty()) continue;
        for (const QString& id : members)
            if (!containsAny(id.toLower(), kOpenAIExcluded)) return id;
        return members.first();
    }
    return first(models);
}

std::optional<QString> bestGoogleModel(const QStringList& models) {
    std::array<QStringList, kGoogleFamilies.size()> collections;
    for (size_t i = 0; i < kGoogleFamilies.size(); ++i)
        for (const QString& id : models)
            if (id.toLower().contains(QLatin1String(kGoogleFamilies[i]))) collections[i].append(id);
    for (const QStringList& members : collections)
        for (const QString& id : members)
            if (!containsAny(id.toLower(), kGoogleExcluded)) return id;
    for (const QStringList& members : collections)
        if (!members.isEmpty()) return members.first();
    return first(models);
}

} // namespace morrowdale::preferredmodel
