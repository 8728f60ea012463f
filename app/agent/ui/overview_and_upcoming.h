#pragma once

#include "agent/agent_values.h"

#include <QWidget>

namespace morrowdale {
class AgentControls;
}

namespace morrowdale::agentui {

// The Track Overview box: a toggle row ("Track Overview", and the narrative's first line while
// folded) and, while expanded, the whole narrative. Whether it is expanded belongs to the
// application state, so it survives a rebuild of the column.
class TrackOverviewBox : public QWidget {
    Q_OBJECT

  public:
    TrackOverviewBox(AgentControls& agent, const QString& narrative, QWidget* parent = nullptr);
};

// The steps after the one on the proposal card, numbered on from it; no controls.
class UpcomingList : public QWidget {
    Q_OBJECT

  public:
    explicit UpcomingList(const AgentPlan& plan, QWidget* parent = nullptr);
};

// The recommended steps validation refused, one line each with the reason; no controls.
class LeftOutList : public QWidget {
    Q_OBJECT

  public:
    explicit LeftOutList(const QList<LeftOutStep>& steps, QWidget* parent = nullptr);
};

} // namespace morrowdale::agentui
