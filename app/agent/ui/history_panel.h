#pragma once

#include "agent/agent_values.h"

#include <QList>
#include <QWidget>

namespace morrowdale::agentui {

// The agent's finished steps, one line each: "#n", the tool id as stored and the loudness change
// the step caused. Whatever the outcome or origin, every summary is listed, in order; the rows
// scroll under a fixed heading.
class HistoryPanel : public QWidget {
    Q_OBJECT

  public:
    explicit HistoryPanel(const QList<StepSummary>& summaries, QWidget* parent = nullptr);
};

} // namespace morrowdale::agentui
