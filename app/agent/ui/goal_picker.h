#pragma once

#include "agent/agent_goal.h"

#include <QWidget>

class QDialog;
class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace morrowdale {
class AgentChoices;
}

namespace morrowdale::agentui {

// The "Session" block: the mastering target as four segments (Streaming, Broadcast, Club, Custom)
// with the effective loudness and ceiling below, and a popover for the custom values. It writes
// the whole goal of the application state on every change and keeps no copy of it.
class GoalPicker : public QWidget {
    Q_OBJECT

  public:
    explicit GoalPicker(AgentChoices& choices, QWidget* parent = nullptr);

    // A segment: logs "goal_target_changed" (every time) and writes the target's goal.
    void select(AgentGoal::Target target);
    // The Custom segment: switches to custom first when needed, then opens the popover.
    void openCustomTarget();
    void closeCustomTarget();
    bool customPopoverShown() const;
    QDialog* customPopover() const { return popover_; }

  private:
    void refresh();
    void buildPopover();

    AgentChoices& choices_;
    QList<std::pair<AgentGoal::Target, QPushButton*>> segments_;
    QLabel* caption_ = nullptr;
    QDialog* popover_ = nullptr;
    QDoubleSpinBox* lufs_ = nullptr;
    QDoubleSpinBox* peak_ = nullptr;
    bool refreshing_ = false;
};

} // namespace morrowdale::agentui
