#pragma once

#include "agent/agent_values.h"
#include "agent/ui/llm_debug_sheet.h"
#include "agent/ui/proposal_card.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace morrowdale {
class AppEnvironment;
class AgentStatePublisher;
} // namespace morrowdale

namespace morrowdale::agentui {

class FilledBox;

// The AI mastering column: a header (title, configure, model-interaction log, state chip,
// collapse) and, while a model provider is configured, the Track Overview, the section of the
// agent's state (start, progress, plan with its proposal card and upcoming steps, finalized,
// error), the history and the footer (auto-refresh, Undo, Finalize…); without a provider, a card
// that nudges the user to connect one. It reads the application state and the agent's publisher,
// rebuilds its sections on every change of what they show, and acts only through the
// application state's operations and properties or the settings window.
class ActionPanel : public QWidget {
    Q_OBJECT

  public:
    ActionPanel(AppEnvironment& env, std::function<void()> onCollapse,
                std::function<void()> openSettings = {}, QWidget* parent = nullptr);
    ~ActionPanel() override;

    // Presents the model-interaction sheet (the header's log button).
    void showDebugSheet();
    LLMDebugSheet* debugSheet() const { return debugSheet_; }
    // The proposal card on screen, if any.
    ProposalCard* proposalCard() const { return card_; }

    // Rebuilds the sections now (each change of what they show does it too).
    void rebuild();
    // The Return key: approves the card's step, unless a text field is being edited or the card
    // is busy (then it has no Approve).
    void approveByKey();

  private:
    void buildHeader(QVBoxLayout* column);
    void refreshHeader();
    void addNudge(QVBoxLayout* body);
    void addStateSection(QVBoxLayout* body);
    void addPlanSection(QVBoxLayout* body, const AgentPlan& plan, bool busy);
    void addStartSection(QVBoxLayout* body);
    void addErrorRow(QVBoxLayout* body, const QString& message);
    void addFooter(QVBoxLayout* body);
    bool textFieldFocused() const;

    AppEnvironment& env_;
    AgentStatePublisher& publisher_;
    std::function<void()> onCollapse_;
    std::function<void()> openSettings_;
    QVBoxLayout* column_ = nullptr;
    FilledBox* stateChip_ = nullptr;
    QLabel* stateChipText_ = nullptr;
    QWidget* body_ = nullptr;
    QPointer<ProposalCard> card_;
    QPointer<LLMDebugSheet> debugSheet_;
    bool retryOffered_ = false;
};

} // namespace morrowdale::agentui
