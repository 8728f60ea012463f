#pragma once

#include "agent/tool_catalogue.h"

#include <QMap>
#include <QWidget>

class QGridLayout;

namespace morrowdale {

// The parameter form of one tool: a row per parameter with its name, a slider over its bounds
// (logarithmic for log parameters) and the value. Each slider writes its entry of the values and
// reports the whole map. A tool without parameters gives an empty form. GUI thread only.
class EffectParamForm : public QWidget {
    Q_OBJECT

  public:
    explicit EffectParamForm(QWidget* parent = nullptr);

    // Rebuilds the rows for `params`, showing `values` (missing entries at their defaults).
    void setParams(const QList<ToolParam>& params, const QMap<QString, double>& values);
    const QMap<QString, double>& values() const { return values_; }

    // Slider position (0…kSteps) ↔ value.
    static constexpr int kSteps = 1000;
    static double valueAt(const ToolParam& param, int position);
    static int positionOf(const ToolParam& param, double value);

  signals:
    void valuesEdited(const QMap<QString, double>& values);

  private:
    QGridLayout* grid_;
    QMap<QString, double> values_;
};

} // namespace morrowdale
