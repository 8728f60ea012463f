#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The model a settings form picks from what a key can reach: each vendor's preferred families
// first, passing over small, audio, image, preview and similar variants. Ties go to the earlier
// entry of the list (the listings come newest first for Anthropic and OpenAI, in the service's
// order for Google). Pure; safe on any thread. Matching ignores case; the result is spelled as
// listed. A non-empty list always yields a model, an empty one none.
namespace morrowdale::preferredmodel {

std::optional<QString> bestAnthropicModel(const QStringList& models);
std::optional<QString> bestOpenAIModel(const QStringList& models);
std::optional<QString> bestGoogleModel(const QStringList& models);

} // namespace morrowdale::preferredmodel
