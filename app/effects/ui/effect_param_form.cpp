/*
 * Builds a slider row for each tool parameter and keeps a map of values in step with the sliders.
 * setParams removes the old rows, fills in defaults and creates new rows; after that, a slider's
 * move passes through valueAt into the map, the value label and the valuesEdited signal.
 * positionOf is the inverse that places a slider at the start, and both directions use the same
 * test for the logarithmic scale.
 */
#include "effects/ui/effect_param_form.h"

#include "theme/app_style.h"

#include <QGridLayout>
#include <QLabel>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace morrowdale {

namespace {

constexpr int kRowSpacing = 6;
constexpr int kValueColumnWidth = 76;

QString valueText(const ToolParam& param, double value) {
    const double magnitude = std::abs(value);
    // Shows about three digits: 150, 12.3, 1.23. The format is chosen before rounding, so 9.999
    // shows as 10.00.
    const char* format = magnitude >= 100 ? "%.0f" : magnitude >= 10 ? "%.1f" : "%.2f";
    QString text = QString::asprintf(format, value);
    if (!param.unit.isEmpty())
        text += (param.unit.startsWith(u':') ? u""_qs : u" "_qs) + param.unit;
    return text;
}

bool logarithmic(const ToolParam& param) {
    // A log scale that starts at zero or below has no usable ratio, so it is treated as linear.
    return param.scale == ToolParam::Scale::log && param.lower > 0 && param.upper > param.lower;
}

} // namespace

EffectParamForm::EffectParamForm(QWidget* parent) : QWidget(parent) {
    setObjectName(u"quillbarrow.effects.params"_qs);
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setVerticalSpacing(kRowSpacing);
    grid_->setColumnStretch(1, 1);
    grid_->setColumnMinimumWidth(2, kValueColumnWidth);
}

double EffectParamForm::valueAt(const ToolParam& param, int position) {
    const double t = std::clamp(double(position) / kSteps, 0.0, 1.0);
    // From 100 to 10000, position 500 gives 1000; the linear formula would give 5050.
    if (logarithmic(param)) return param.lower * std::pow(param.upper / param.lower, t);
    return param.lower + (param.upper - param.lower) * t;
}

int EffectParamForm::positionOf(const ToolParam& param, double value) {
    if (param.upper <= param.lower) return 0;
    const double v = std::clamp(value, param.lower, param.upper);
    const double t = logarithmic(param)
                         ? std::log(v / param.lower) / std::log(param.upper / param.lower)
                         : (v - param.lower) / (param.upper - param.lower);
    return int(std::lround(t * kSteps));
}

void EffectParamForm::setParams(const QList<ToolParam>& params,
                                const QMap<QString, double>& values) {
    while (QLayoutItem* item = grid_->takeAt(0)) {
        // The layout item does not own its widget, so both are deleted; otherwise old sliders
        // would stay in the form.
        delete item->widget();
        delete item;
    }
    values_ = values;
    int row = 0;
    for (const ToolParam& param : params) {
        if (!values_.contains(param.id)) values_[param.id] = param.defaultValue;
        auto* name = new QLabel(param.displayName, this);
        auto* slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(u"quillbarrow.effects.param."_qs + param.id);
        slider->setRange(0, kSteps);
        // Set before the connect below, so building the form emits nothing. The map keeps the
        // exact value even where the position rounds it.
        slider->setValue(positionOf(param, values_[param.id]));
        auto* shown = new QLabel(valueText(param, values_[param.id]), this);
        shown->setObjectName(u"quillbarrow.effects.paramValue."_qs + param.id);
        shown->setFont(fonts::mono(fonts::caption()));
        shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Copies param, since the caller's list may be gone when the slider moves.
        connect(slider, &QSlider::valueChanged, this, [this, param, shown](int position) {
            const double value = valueAt(param, position);
            values_[param.id] = value;
            shown->setText(valueText(param, value));
            emit valuesEdited(values_);
        });
        grid_->addWidget(name, row, 0);
        grid_->addWidget(slider, row, 1);
        grid_->addWidget(shown, row, 2);
        ++row;
    }
}

} // namespace morrowdale
