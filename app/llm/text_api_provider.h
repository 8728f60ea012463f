#pragma once

#include "llm/http_api_provider.h"
#include "llm/http_provider_support.h"
#include "llm/llm_provider.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>

namespace morrowdale {

// A message of a conversation whose replies are text: who spoke, in the API's own `Role`s (`user`
// and the API's name for the model), and what was said.
template <typename RoleKind> struct TextMessage {
    using Role = RoleKind;
    Role role = Role::user;
    QString text;
    bool operator==(const TextMessage&) const = default;
};

// What the providers of the APIs that answer in text share: conversations of `TextMessage`s kept
// per session, and the reply read as a text envelope (free-form text, and the structured output
// when that text is JSON). Its includes are what the providers' own declarations use: their
// envelopes, model lists, key checks and request bodies.
template <typename Role> class TextAPIProvider : public HttpAPIProvider<TextMessage<Role>> {
  public:
    using ParsedEnvelope = httpprovider::TextEnvelope;
    using HttpAPIProvider<TextMessage<Role>>::HttpAPIProvider;
};

} // namespace morrowdale
