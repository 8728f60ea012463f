/*
 * Builds one row per numeric parameter and keeps the rows in step with a map that the caller
 * holds. A slider movement becomes a parameter value, is bounded, goes back as a whole map through
 * the write function, and then the rows are reread, so they show what was stored rather than what
 * was dragged. The read function must already work during construction, because the constructor
 * ends with a refresh.
 */
#include "agent/ui/param_editor.h"

#include "agent/ui/agent_panel_texts.h"
#include "agent/ui/agent_view_parts.h"
#include "theme/app_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace morrowdale::agentui {

namespace {
constexpr int kRowSpacing = 8;
constexpr int kNameWidth = 90;
constexpr int kValueWidth = 80;

// Places a value by its share of the slider's range: halfway between lo and hi gives 0.5, so step
// 500. A position outside the range lands on the nearer end.
int sliderStep(const ToolParam& param, double value) {
    const SliderRange range = sliderRange(param);
    // Written as a negation so that a NaN bound is caught too; an empty range would divide by zero
    // below.
    if (!(range.hi > range.lo)) return 0;
    const double at = (sliderPosition(param, value) - range.lo) / (range.hi - range.lo);
    return int(std::lround(std::clamp(at, 0.0, 1.0) * ParamEditor::kSliderSteps));
}
} // namespace

ParamEditor::ParamEditor(ToolDefinition tool, Read read, Write write, QWidget* parent,
                         const QString& ids)
    : QWidget(parent), tool_(std::move(tool)), read_(std::move(read)), write_(std::move(write)) {
    setObjectName(ids + u".paramEditor"_qs);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRowSpacing);
    QFont mono = fonts::mono(fonts::callout());
    for (const ToolParam& param : tool_.params) {
        auto* line = new QWidget(this);
        line->setObjectName(ids + u".param."_qs + param.id);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(kRowSpacing);
        QLabel* name =
            plainLabel(param.displayName, fonts::callout(), line, colors::secondaryText());
        name->setFixedWidth(kNameWidth);
        name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* slider = new QSlider(Qt::Horizontal, line);
        slider->setObjectName(u"slider"_qs);
        slider->setRange(0, kSliderSteps);
        slider->setFocusPolicy(Qt::TabFocus);
        QLabel* value = plainLabel({}, mono, line);
        value->setObjectName(u"value"_qs);
        value->setFixedWidth(kValueWidth);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(name);
        row->addWidget(slider, 1);
        row->addWidget(value);
        column->addWidget(line);
        rows_.append({param, slider, value});
        // The lambda keeps its own copy of the row, because a reference into rows_ could dangle
        // when a later append moves the storage.
        const Row entry = rows_.last();
        connect(slider, &QSlider::valueChanged, this, [this, entry](int at) { slid(entry, at); });
    }
    refresh();
}

void ParamEditor::refresh() {
    const QMap<QString, double> values = read_();
    for (const Row& row : rows_) {
        const double v = currentValue(row.param, values);
        row.value->setText(paramValueText(tool_.id, row.param, v));
        // Unblocked, setValue would emit valueChanged, and slid() would write the value rounded to
        // a slider step over the exact one in the map.
        const QSignalBlocker quiet(row.slider);
        row.slider->setValue(sliderStep(row.param, v));
    }
}

void ParamEditor::slid(const Row& row, int position) {
    const SliderRange range = sliderRange(row.param);
    // The inverse of sliderStep(): on a range of 0 to 2, position 250 gives 0.5, which
    // valueAtPosition() then turns into the parameter's value.
    const double at = range.lo + (range.hi - range.lo) * double(position) / kSliderSteps;
    setValue(row.param.id, valueAtPosition(row.param, at));
}

void ParamEditor::setValue(const QString& paramID, double input) {
    for (const Row& row : rows_) {
        if (row.param.id != paramID) continue;
        std::optional<double> accepted = acceptedValue(row.param, input);
        if (!accepted) return;
        // A choice takes whole values only: the slider steps from one way to the next.
        if (!toolChoiceNames(tool_.id, paramID).isEmpty()) accepted = std::round(*accepted);
        QMap<QString, double> values = read_();
        values.insert(paramID, *accepted);
        write_(std::move(values));
        refresh();
        return;
    }
}

void ParamEditor::fillDefaults() {
    for (const ToolParam& param : tool_.params) {
        // Read again on each pass, so that a default written for the previous parameter is kept
        // when this one is added.
        QMap<QString, double> values = read_();
        if (values.contains(param.id)) continue;
        values.insert(param.id, param.defaultValue);
        write_(std::move(values));
    }
    refresh();
}

void ParamEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fillDefaults();
}

} // namespace morrowdale::agentui
