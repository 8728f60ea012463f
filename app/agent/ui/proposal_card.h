#pragma once

#include "agent/agent_values.h"
#include "agent/ui/agent_model.h"

#include <QWidget>

class QLabel;

namespace morrowdale::agentui {

class ParamEditor;
class StepPreviewStrip;

// The step waiting for the user's decision: its number and impact, the tool, why, a predicted
// before/after miniature, the clamping notes, the editable parameters and, unless the agent is
// busy, Approve / Skip / Re-analyze (and Reveal for a step with a range). Every button goes through
// the application state. The edits live in the application state keyed to this step's id, so they
// survive a redraw and never go out with another step.
class ProposalCard : public QWidget {
    Q_OBJECT

  public:
    ProposalCard(AgentModel model, const AgentPlan& plan, const AgentPlanStep& step, bool busy,
                 QWidget* parent = nullptr);

    // A busy card keeps its step, preview and editor but has no buttons.
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    const AgentPlanStep& step() const { return step_; }

    // The map the parameter editor and the preview read: this step's edits, else its own params.
    QMap<QString, double> shownParams() const;
    // The step the miniature shows: the step itself, or a copy carrying the edits.
    AgentPlanStep previewStep() const;

    // The buttons' actions.
    void approve();
    void skip();
    void reAnalyze();
    void reveal();

    // The value-score chip, also used by the upcoming list.
    static QWidget* valueScoreChip(int64_t score, QWidget* parent);

  private:
    void editsChanged();
    void refreshPreview();

    AgentModel model_;
    AgentPlanStep step_;
    bool busy_;
    QWidget* buttons_ = nullptr;
    QWidget* previewSlot_ = nullptr;
    StepPreviewStrip* preview_ = nullptr;
    ParamEditor* editor_ = nullptr;
};

} // namespace morrowdale::agentui
