#pragma once

#include "effects/effects_panel_values.h"
#include "effects/filter_curve_geometry.h"

#include <QFrame>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;

namespace morrowdale {

class AudioDocument;
class EffectsHost;
class FilterCurveEditor;
namespace agentui {
class ParamEditor;
class StepPreviewStrip;
} // namespace agentui

// The manual-effect panel: pick one tool of the catalogue, set its parameters (or draw the
// equaliser curve, or the start and end gain of the gain envelope), watch a before/after preview
// and apply it to the selection or the whole track through its host, which lets the agent validate
// and apply it. It follows the selection and the waveform while open; each opening
// starts from a fresh panel. Apply and Cancel call `onApplied` (which closes the popover). It does
// no audio work itself. GUI thread only.
class EffectsPanel : public QFrame {
    Q_OBJECT

  public:
    EffectsPanel(EffectsHost& host, AudioDocument& document, std::function<void()> onApplied,
                 QWidget* parent = nullptr);

    const QString& selectedToolID() const { return selectedToolID_; }
    const QMap<QString, double>& values() const { return values_; }
    const QList<curve::CurvePoint>& curvePoints() const { return curvePoints_; }

    void selectTool(const QString& id);
    void apply();
    void cancel();

  protected:
    // Return applies (the default action), Escape cancels.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void resetValues();
    void rebuildForm(const std::optional<ToolDefinition>& tool);
    void refresh();
    AgentPlanStep step() const;
    // What validation would say against `step` on the loaded audio; none when it would pass.
    std::optional<QString> refusal(const AgentPlanStep& step) const;
    std::optional<effects::FrameSpan> range() const;

    EffectsHost& host_;
    AudioDocument& document_;
    std::function<void()> onApplied_;
    QString selectedToolID_;
    QMap<QString, double> values_;
    QList<curve::CurvePoint> curvePoints_;

    QLabel* scopeIcon_ = nullptr;
    QLabel* scope_ = nullptr;
    QComboBox* tool_ = nullptr;
    QLabel* activeTool_ = nullptr;
    QWidget* formSlot_ = nullptr;
    agentui::ParamEditor* form_ = nullptr;
    FilterCurveEditor* curve_ = nullptr;
    agentui::StepPreviewStrip* preview_ = nullptr;
    QLabel* refusal_ = nullptr;
    QPushButton* apply_ = nullptr;
};

} // namespace morrowdale
