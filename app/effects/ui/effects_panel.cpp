/*
 * Builds the form for one hand-set effect and turns what it holds into an AgentPlanStep for the
 * host. The tool id, the parameter values and the curve points are the state; widgets write their
 * changes into it, and refresh() then reads it again to update the scope line, the refusal text,
 * the Apply button and the preview. A change of tool goes through selectTool() and resetValues(),
 * which also remake the parameter form. Applying builds the step from the same state and checks it
 * once more before handing it over.
 */
#include "effects/ui/effects_panel.h"

#include "agent/schema_validator.h"
#include "agent/ui/param_editor.h"
#include "agent/ui/step_preview_strip.h"
#include "document/audio_document.h"
#include "effects/ui/effects_host.h"
#include "effects/ui/filter_curve_editor.h"
#include "theme/app_icons.h"
#include "theme/app_style.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace morrowdale {

namespace {

// With a margin of 16 on both sides, the rows get at most 380 - 32 = 348 pixels.
constexpr int kPanelWidth = 380;
constexpr int kMargin = 16;
constexpr int kRowSpacing = 10;
constexpr int kCurveHeight = 140;
constexpr int kPreviewHeight = 60;
constexpr int kPreviewBuckets = 96;
constexpr int kScopeIconSize = 14;
// Used while no audio is loaded, so the curve still gets a frequency limit and the scope text a
// rate.
constexpr int64_t kNoAudioSampleRate = 48000;

// The ids serve the curve editor, which tracks a dragged point by them; a plan step takes
// frequency and gain alone, in the same order.
QList<FilterCurvePoint> withoutIDs(const QList<curve::CurvePoint>& points) {
    QList<FilterCurvePoint> out;
    for (const curve::CurvePoint& p : points) out.append({p.freqHz, p.gainDb});
    return out;
}

} // namespace

// Signals are connected once the widgets exist, since refresh() uses them without null checks, and
// after the tool list is filled, since a combo box selects its first item as it is added and would
// call selectTool() too early. The first tool is therefore set directly and resetValues() called
// by hand. Host and document are held by reference and must outlive the panel.
EffectsPanel::EffectsPanel(EffectsHost& host, AudioDocument& document,
                           std::function<void()> onApplied, QWidget* parent)
    : QFrame(parent), host_(host), document_(document), onApplied_(std::move(onApplied)),
      curvePoints_(curve::defaultPoints()) {
    setObjectName(u"quillbarrow.effects.popover"_qs);
    setFixedWidth(kPanelWidth);
    setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kRowSpacing);

    auto* header = new QLabel(u"Manual effect"_qs, this);
    header->setObjectName(u"quillbarrow.effects.header"_qs);
    QFont headline = fonts::body();
    headline.setWeight(QFont::DemiBold);
    header->setFont(headline);
    column->addWidget(header);

    auto* scopeRow = new QFrame(this);
    scopeRow->setObjectName(u"quillbarrow.effects.scope"_qs);
    // A bare dot in a style sheet selector starts a class name, so the dots of the object name are
    // escaped; otherwise the rule would not match. HexArgb keeps the alpha, which name() drops by
    // default.
    scopeRow->setStyleSheet(
        u"#quillbarrow\\.effects\\.scope { background: %1; border-radius: 6px; }"_qs.arg(
            colors::withOpacity(colors::accent(), 0.10).name(QColor::HexArgb)));
    auto* scopeLayout = new QHBoxLayout(scopeRow);
    scopeLayout->setContentsMargins(8, 6, 8, 6);
    scopeLayout->setSpacing(6);
    scopeIcon_ = new QLabel(scopeRow);
    scopeLayout->addWidget(scopeIcon_);
    scope_ = new QLabel(scopeRow);
    scope_->setFont(fonts::callout());
    scope_->setStyleSheet(u"color: %1;"_qs.arg(colors::secondaryText().name(QColor::HexArgb)));
    scopeLayout->addWidget(scope_, 1);
    column->addWidget(scopeRow);

    auto* toolRow = new QHBoxLayout;
    toolRow->addWidget(new QLabel(u"Tool"_qs, this));
    tool_ = new QComboBox(this);
    tool_->setObjectName(u"quillbarrow.effects.tool"_qs);
    // The id rides along as item data: the change handler reads it with currentData(), and
    // selectTool() finds the row by it.
    for (const ToolDefinition& tool : effects::panelTools())
        tool_->addItem(tool.displayName, tool.id);
    toolRow->addWidget(tool_, 1);
    column->addLayout(toolRow);

    // Invisible on screen, readable by automation.
    activeTool_ = new QLabel(this);
    activeTool_->setObjectName(u"quillbarrow.effects.activeTool.debug"_qs);
    QFont tiny = activeTool_->font();
    tiny.setPixelSize(1);
    activeTool_->setFont(tiny);
    activeTool_->setFixedHeight(1);
    activeTool_->setStyleSheet(u"color: rgba(0,0,0,3);"_qs);
    column->addWidget(activeTool_);

    // The parameter form is made anew for each tool, in a slot that keeps its place.
    formSlot_ = new QWidget(this);
    formSlot_->setObjectName(u"quillbarrow.effects.params"_qs);
    auto* formLayout = new QVBoxLayout(formSlot_);
    formLayout->setContentsMargins(0, 0, 0, 0);
    curve::CurveAxes axes;
    axes.maxPoints = kMaxFilterCurvePoints;
    curve_ = new FilterCurveEditor(kCurveHeight, axes, this);
    column->addWidget(formSlot_);
    column->addWidget(curve_);

    preview_ = new agentui::StepPreviewStrip({}, {}, kPreviewHeight, this);
    preview_->setPlaceholder(u"preview unavailable"_qs);
    column->addWidget(preview_);

    // Why the step as set would be refused; Apply waits until it would not be.
    refusal_ = new QLabel(this);
    refusal_->setObjectName(u"quillbarrow.effects.refusal"_qs);
    refusal_->setWordWrap(true);
    refusal_->setFont(fonts::callout());
    refusal_->setStyleSheet(u"color: %1;"_qs.arg(colors::red().name(QColor::HexArgb)));
    refusal_->hide();
    column->addWidget(refusal_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kRowSpacing);
    apply_ = new QPushButton(this);
    apply_->setObjectName(u"quillbarrow.effects.apply"_qs);
    apply_->setDefault(true);
    apply_->setAutoDefault(true);
    connect(apply_, &QPushButton::clicked, this, &EffectsPanel::apply);
    buttons->addWidget(apply_);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(u"Cancel"_qs, this);
    cancel->setObjectName(u"quillbarrow.effects.cancel"_qs);
    connect(cancel, &QPushButton::clicked, this, &EffectsPanel::cancel);
    buttons->addWidget(cancel);
    column->addLayout(buttons);

    connect(tool_, &QComboBox::currentIndexChanged, this,
            [this] { selectTool(tool_->currentData().toString()); });
    // A new frequency limit can move points too, so this may run from inside refresh(). The nested
    // refresh() sets the same limit again, which the editor ignores, so it goes no deeper.
    connect(curve_, &FilterCurveEditor::pointsEdited, this,
            [this](const QList<curve::CurvePoint>& points) {
                curvePoints_ = points;
                refresh();
            });
    for (auto signal : {&AudioDocument::audioChanged, &AudioDocument::waveformChanged})
        connect(&document_, signal, this, &EffectsPanel::refresh);
    for (auto signal : {&EffectsHost::selectionChanged, &EffectsHost::viewportChanged})
        connect(&host_, signal, this, &EffectsPanel::refresh);

    curve_->setPoints(curvePoints_);
    selectedToolID_ =
        effects::panelTools().isEmpty() ? QString() : effects::panelTools().front().id;
    resetValues();
}

// An id the list does not hold leaves the list where it is; if it has no definition either, there
// is no form and Apply stays disabled.
void EffectsPanel::selectTool(const QString& id) {
    if (id == selectedToolID_) return;
    // Stored before the list moves: setCurrentIndex() signals back into this method, and the check
    // above must then see the new id, or the values would be reset twice.
    selectedToolID_ = id;
    const int index = tool_->findData(id);
    if (index >= 0 && tool_->currentIndex() != index) tool_->setCurrentIndex(index);
    resetValues();
}

// Edits made for the former tool are dropped, but curvePoints_ is left alone, so a drawn curve is
// still there on return to the curve tool.
void EffectsPanel::resetValues() {
    values_.clear();
    const auto tool = ToolDefinition::lookup(selectedToolID_);
    const bool envelope = selectedToolID_ == QLatin1String(kGainEnvelopeToolID);
    const QList<ToolParam> params = envelope ? effects::gainEnvelopeParams()
                                    : tool   ? tool->params
                                             : QList<ToolParam>{};
    for (const ToolParam& param : params) values_[param.id] = param.defaultValue;
    const bool curve = selectedToolID_ == QLatin1String(kFilterCurveToolID);
    // The form gets a copy of the definition holding the parameters chosen above, so its fields
    // and values_ share the same ids. The curve tool gets no form, as its editor is shown instead.
    std::optional<ToolDefinition> formTool;
    if (tool && !curve && !params.isEmpty()) {
        formTool = *tool;
        formTool->params = params;
    }
    rebuildForm(formTool);
    curve_->setVisible(curve);
    activeTool_->setText(u"activeTool="_qs + selectedToolID_);
    refresh();
    adjustSize();
}

// Deletes the old form at once, so this must not be reached from the form's own callback, which
// would still be running. That callback calls refresh(), which leaves the form in place.
void EffectsPanel::rebuildForm(const std::optional<ToolDefinition>& tool) {
    delete form_;
    form_ = nullptr;
    formSlot_->setVisible(tool.has_value());
    if (!tool) return;
    form_ = new agentui::ParamEditor(
        *tool, [this] { return values_; },
        [this](QMap<QString, double> values) {
            values_ = std::move(values);
            refresh();
        },
        formSlot_, u"quillbarrow.effects"_qs);
    formSlot_->layout()->addWidget(form_);
    form_->show();
}

// Made anew from the current state on each call, so the step that is checked, previewed and
// applied is put together in one way.
AgentPlanStep EffectsPanel::step() const {
    return effects::manualStep(selectedToolID_, values_, withoutIDs(curvePoints_), range(),
                               host_.totalFrames());
}

std::optional<effects::FrameSpan> EffectsPanel::range() const {
    return effects::selectionRange(host_.selection());
}

// A parameter failure ends the check early. The points need the audio's rate and length, so
// without audio they go unchecked; refresh() then keeps Apply disabled by its own test for audio.
std::optional<QString> EffectsPanel::refusal(const AgentPlanStep& step) const {
    const auto validated = SchemaValidator::validate(step.toolID, step.params);
    if (const auto* failure = std::get_if<SchemaValidator::Failure>(&validated))
        return failure->description();
    if (!document_.audio()) return std::nullopt;
    const SchemaValidator::AudioExtent audio{document_.audio()->sampleRate, host_.totalFrames()};
    if (const auto failure = SchemaValidator::checkPoints(step.toolID, step.points, audio))
        return failure->description();
    return std::nullopt;
}

// The frequency limit is set before step() is called, because it can change curvePoints_, which
// step() reads.
void EffectsPanel::refresh() {
    const auto span = range();
    const int64_t rate = document_.audio() ? document_.audio()->sampleRate : kNoAudioSampleRate;
    // The curve's points stay where validation accepts them on this audio.
    curve_->setPointFrequencyLimit(curve::highestPointFrequency(rate));
    scope_->setText(effects::scopeText(document_.audio().has_value(), span, rate));
    scope_->parentWidget()->setAccessibleDescription(scope_->text());
    scopeIcon_->setPixmap(appIconPixmap(span ? AppIcon::selectionPin : AppIcon::waveform,
                                        colors::secondaryText(), kScopeIconSize));
    scopeIcon_->setToolTip(span ? u"scissors"_qs : u"waveform"_qs);
    apply_->setText(effects::applyLabel(span));
    const auto tool = ToolDefinition::lookup(selectedToolID_);
    const std::optional<QString> refused = tool ? refusal(step()) : std::nullopt;
    refusal_->setText(refused.value_or(QString()));
    refusal_->setVisible(refused.has_value());
    apply_->setEnabled(document_.audio().has_value() && tool.has_value() && !refused);

    // The host is asked even when the step is refused; if it has no peaks, the strip is given two
    // empty lists.
    const auto peaks = tool ? host_.previewPeaks(step(), kPreviewBuckets) : std::nullopt;
    preview_->setPeaks(peaks ? peaks->first : QList<float>{},
                       peaks ? peaks->second : QList<float>{});
    // The placeholder carries no id: automation finds the preview only while it shows peaks.
    preview_->setObjectName(peaks ? u"quillbarrow.effects.livePreview"_qs : QString());
}

void EffectsPanel::apply() {
    // The Return key gets here without passing through the button, so the disabled state is tested
    // too.
    const auto tool = ToolDefinition::lookup(selectedToolID_);
    if (!tool || !apply_->isEnabled()) return;
    const AgentPlanStep manual = step();
    // Checked again as it goes: a step validation would refuse never reaches the agent.
    if (refusal(manual)) return;
    host_.applyManualEffect(manual.toolID, manual.params, manual.points, manual.targetRange);
    // Comes last, as the callback closes the popover that holds this panel.
    if (onApplied_) onApplied_();
}

// Return and Escape are used up here, even when Return applies nothing, so they do not travel on
// to the parent.
void EffectsPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A field, a spin box or the tool list passes Return on once it has committed its value:
        // that Return was the field's, not a request to apply.
        const QWidget* focus = QApplication::focusWidget();
        const bool fieldsReturn = focus && focus != this &&
                                  (qobject_cast<const QLineEdit*>(focus) ||
                                   qobject_cast<const QAbstractSpinBox*>(focus) ||
                                   qobject_cast<const QComboBox*>(focus) ||
                                   qobject_cast<const QAbstractItemView*>(focus));
        if (!fieldsReturn) apply();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    QFrame::keyPressEvent(event);
}

// Shares its callback with Apply; the difference is that nothing has been sent to the host.
void EffectsPanel::cancel() {
    if (onApplied_) onApplied_();
}

} // namespace morrowdale
