#pragma once

#include "agent/agent_values.h"
#include "agent/ui/agent_model.h"
#include "agent/ui/llm_debug_sheet.h"
#include "agent/ui/proposal_card.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <tuple>
#include <utility>

class QPushButton;

class QLabel;
class QShortcut;
class QToolButton;
class QVBoxLayout;

namespace morrowdale {
class AgentStatePublisher;
namespace mixcheckui {
class ElidedLabel;
} // namespace mixcheckui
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
    ActionPanel(AgentModel model, std::function<void()> onCollapse,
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
    // Space between the column's rows and sections.
    static constexpr int kRowSpacing = 12;
    // What the state section shows; the section is built again only when this changes (a busy
    // flag alone is applied to the plan section in place).
    struct StateKey {
        enum Kind { planSection, progress, finalized, error, start };
        Kind kind = start;
        std::optional<AgentPlan> plan;
        QString text;
        bool flag = false;
        bool other = false;
        bool operator==(const StateKey&) const = default;
    };
    struct OverviewKey {
        std::optional<QString> narrative;
        bool loading = false;
        bool expanded = false;
        bool operator==(const OverviewKey&) const = default;
    };

    void buildHeader(QVBoxLayout* column);
    void buildBody();
    void refreshHeader();
    static QWidget* section(const std::function<void(QVBoxLayout*)>& build);
    static void fill(QWidget* slot, QWidget* content);
    StateKey stateKey(bool* busy, QString* busyLabel) const;
    void setPlanBusy(bool busy, const QString& text);
    // "Cancel" for the model turn being waited for.
    QPushButton* cancelButton(QWidget* parent);
    void addNudge(QVBoxLayout* body);
    void addStateSection(QVBoxLayout* body, const StateKey& key);
    void addPlanSection(QVBoxLayout* body, const AgentPlan& plan);
    void addStartSection(QVBoxLayout* body);
    void addErrorRow(QVBoxLayout* body, const QString& message, bool modelError);
    void addFooter(QVBoxLayout* body);
    bool textFieldFocused() const;
    // Lets Return through to a focused control that takes it, else approves with it.
    void updateApproveKeys();

    AgentModel model_;
    AgentStatePublisher& publisher_;
    std::function<void()> onCollapse_;
    std::function<void()> openSettings_;
    QVBoxLayout* column_ = nullptr;
    FilledBox* stateChip_ = nullptr;
    mixcheckui::ElidedLabel* stateChipText_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* nudgeSlot_ = nullptr;
    QWidget* overviewSlot_ = nullptr;
    QWidget* stateSlot_ = nullptr;
    QWidget* historySlot_ = nullptr;
    QWidget* footerSlot_ = nullptr;
    bool nudgeShown_ = false;
    std::optional<OverviewKey> overviewKey_;
    std::optional<StateKey> stateKey_;
    std::optional<QList<StepSummary>> historyKey_;
    // Auto-refresh, no step yet, why the newest step cannot be undone.
    std::optional<std::tuple<bool, bool, std::optional<QString>>> footerKey_;
    std::optional<std::pair<bool, QString>> planBusy_; // what the plan section shows
    FilledBox* busyChip_ = nullptr;
    QLabel* busyChipText_ = nullptr;
    QPushButton* busyChipCancel_ = nullptr;
    QWidget* upcoming_ = nullptr; // dimmed while the agent works
    QPointer<ProposalCard> card_;
    QPointer<LLMDebugSheet> debugSheet_;
    bool retryOffered_ = false;
    bool reAnalyzeOffered_ = false;
    QList<QPointer<QShortcut>> approveKeys_; // gone one by one while the panel is torn down
};

} // namespace morrowdale::agentui
