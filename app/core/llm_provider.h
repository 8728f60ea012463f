#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

namespace morrowdale {

// A way of reaching a language model, handed to the agent. The provider layer grows this into the
// turn interface with its HTTP and command-line providers; the application state only builds one
// and passes it on.
class LLMProvider {
  public:
    virtual ~LLMProvider() = default;
    // "router" or "mock": which provider the start-up chose.
    virtual QString name() const = 0;
};

// Picks the configured provider for each turn.
class LLMRouter : public LLMProvider {
  public:
    QString name() const override { return u"router"_qs; }
};

// A scripted provider for automation: plays back a list of agent replies.
class MockLLMProvider : public LLMProvider {
  public:
    // None when `script` is not a JSON array of reply objects; an `overview` that is not a JSON
    // object is left out.
    static std::unique_ptr<MockLLMProvider> make(const QByteArray& script,
                                                 const std::optional<QByteArray>& overview);
    QString name() const override { return u"mock"_qs; }

    const nlohmann::json& replies() const { return replies_; }
    const std::optional<nlohmann::json>& overview() const { return overview_; }

  private:
    nlohmann::json replies_;
    std::optional<nlohmann::json> overview_;
};

// Whether the provider chosen in the settings can serve a turn now. No provider can in this build
// until the provider layer lands; read at each call.
bool isCurrentProviderConfigured();

} // namespace morrowdale
