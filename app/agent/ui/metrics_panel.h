#pragma once

#include "base/engine_values.h"

#include <QWidget>

#include <optional>

class QGridLayout;

namespace morrowdale {
class AgentStatePublisher;
}

namespace morrowdale::agentui {

class BandChart;

// The latest measurement at a glance: six figures in a grid (loudness, peak, RMS, crest factor,
// stereo correlation, clipped samples) and a bar chart of the six band energies whose bars follow
// the grid's height; "no audio loaded" while there is no measurement. Follows the agent's
// published metrics.
class MetricsPanel : public QWidget {
    Q_OBJECT

  public:
    explicit MetricsPanel(AgentStatePublisher& publisher, QWidget* parent = nullptr);
    // The chart's bar height (points).
    double chartHeight() const;
    // Whether the measured audio has one channel (the correlation then reads "mono").
    void setMono(bool mono);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void rebuild();
    void followGrid();

    AgentStatePublisher& publisher_;
    QWidget* content_ = nullptr;
    QWidget* grid_ = nullptr;
    BandChart* chart_ = nullptr;
    bool mono_ = false;
};

} // namespace morrowdale::agentui
