/*
 * Shows the mastering target as a row of segments with a caption, and lets a popup edit a custom
 * loudness and ceiling. The goal itself lives in AgentChoices: the picker writes it with setGoal()
 * and redraws the segments, caption and fields from it in refresh(), which also runs on
 * goalChanged. A preset click goes through select(); the custom segment selects its target if
 * needed and opens the popup, whose fields commit when editing ends and whose Done button commits
 * both together. While refresh() fills the fields, refreshing_ keeps their handlers from writing
 * the goal back.
 */
#include "agent/ui/goal_picker.h"

#include "agent/agent_choices.h"
#include "agent/ui/agent_panel_texts.h"
#include "agent/ui/agent_view_parts.h"
#include "base/telemetry.h"
#include "theme/app_style.h"

#include <QDialog>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace morrowdale::agentui {

namespace {
constexpr int kSpacing = 8;
constexpr int kRowSpacing = 6;
constexpr int kSegmentPadX = 12;
constexpr int kSegmentPadY = 4;
constexpr double kSegmentRadius = 5.0;
constexpr double kTrackRadius = 6.0;
constexpr double kTrackFill = 0.10;
constexpr double kDividerFill = 0.25;
constexpr int kDividerHeight = 14;
constexpr int kPopoverWidth = 320;
constexpr int kPopoverPadding = 16;
constexpr int kPopoverSpacing = 12;
constexpr int kFieldLabelWidth = 60;

// A segment: a flat button filled with the accent colour while selected.
class Segment : public QPushButton {
  public:
    Segment(const QString& title, const QString& name, QWidget* parent)
        : QPushButton(title, parent) {
        setObjectName(name);
        setFont(fonts::callout());
        setFlat(true);
        // Checkable only to hold the selected look. There is no exclusive button group: refresh()
        // checks the one segment that matches the goal.
        setCheckable(true);
        setAutoDefault(false);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Replaces the style's hint, since paintEvent() draws no style frame: a title 50 wide asks for
    // 50 + 24 = 74.
    QSize sizeHint() const override {
        const QFontMetrics m(font());
        return {m.horizontalAdvance(text()) + 2 * kSegmentPadX, m.height() + 2 * kSegmentPadY};
    }

  protected:
    // The base class is not called, so a look for hover, focus or a disabled segment would have to
    // be painted here.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(colors::accent());
            p.drawRoundedRect(QRectF(rect()), kSegmentRadius, kSegmentRadius);
        }
        p.setPen(isChecked() ? QColor(Qt::white) : colors::primaryText());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The groove behind the segments. An unselected segment paints only its title, so this fill shows
// through it, and the 2-pixel margin of the layout leaves a rim around the selected one.
class SegmentTrack : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colors::withOpacity(colors::secondaryText(), kTrackFill));
        p.drawRoundedRect(QRectF(rect()), kTrackRadius, kTrackRadius);
    }
};

QWidget* segmentDivider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedSize(1, kDividerHeight);
    // A plain child widget paints no background of its own; without this the Window colour set
    // below would not appear.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, colors::withOpacity(colors::secondaryText(), kDividerFill));
    line->setPalette(palette);
    return line;
}
} // namespace

GoalPicker::GoalPicker(AgentChoices& choices, QWidget* parent)
    : QWidget(parent), choices_(choices) {
    setObjectName(u"quillbarrow.goal.picker"_qs);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);
    QLabel* title = plainLabel(u"Session"_qs, headlineFont(), this);
    title->setObjectName(u"quillbarrow.session.header"_qs);
    column->addWidget(title);
    auto* row = new QHBoxLayout;
    row->setSpacing(kRowSpacing);
    row->addWidget(plainLabel(u"Target"_qs, fonts::callout(), this, colors::secondaryText()));
    auto* track = new SegmentTrack(this);
    track->setObjectName(u"quillbarrow.goal.target"_qs);
    auto* segments = new QHBoxLayout(track);
    segments->setContentsMargins(2, 2, 2, 2);
    segments->setSpacing(0);
    // The order is the order on screen, and custom has to stay last: openCustomTarget() places the
    // popup under the last segment.
    const QList<std::tuple<AgentGoal::Target, QString, QString>> entries = {
        {AgentGoal::Target::streaming, u"Streaming"_qs, u"quillbarrow.goal.target.streaming"_qs},
        {AgentGoal::Target::broadcast, u"Broadcast"_qs, u"quillbarrow.goal.target.broadcast"_qs},
        {AgentGoal::Target::club, u"Club"_qs, u"quillbarrow.goal.target.club"_qs},
        {AgentGoal::Target::custom, u"Custom  ⚙"_qs, u"quillbarrow.goal.target.custom"_qs}};
    for (const auto& [target, title, name] : entries) {
        // Added before every segment but the first, so four segments get three dividers.
        if (!segments_.isEmpty()) segments->addWidget(segmentDivider(track));
        auto* segment = new Segment(title, name, track);
        segments->addWidget(segment, 1);
        segments_.append({target, segment});
        // A named copy, because a lambda cannot capture a structured binding before C++20.
        // Captured by value, it also outlives `entries`, which ends with the constructor.
        const AgentGoal::Target chosen = target;
        connect(segment, &QPushButton::clicked, this, [this, chosen] {
            if (chosen == AgentGoal::Target::custom)
                openCustomTarget();
            else
                select(chosen);
            refresh(); // a click toggled the segment: show the goal again
        });
    }
    row->addWidget(track, 1);
    column->addLayout(row);
    caption_ = plainLabel({}, fonts::caption(), this, colors::secondaryText());
    caption_->setObjectName(u"quillbarrow.goal.lufs"_qs);
    column->addWidget(caption_);
    // Has to come before the first refresh(), which writes into the two fields created here.
    buildPopover();
    connect(&choices_, &AgentChoices::goalChanged, this, &GoalPicker::refresh);
    refresh();
}

void GoalPicker::buildPopover() {
    // Built once, kept hidden and owned by the picker. A Qt::Popup window closes itself on a click
    // outside, and that path does not run closeCustomTarget().
    popover_ = new QDialog(this, Qt::Popup);
    popover_->setObjectName(u"quillbarrow.goal.customPopover"_qs);
    popover_->setFixedWidth(kPopoverWidth);
    auto* column = new QVBoxLayout(popover_);
    column->setContentsMargins(kPopoverPadding, kPopoverPadding, kPopoverPadding, kPopoverPadding);
    column->setSpacing(kPopoverSpacing);
    column->addWidget(plainLabel(u"Custom Target"_qs, headlineFont(), popover_));
    column->addWidget(plainLabel(
        u"Set the loudness and peak ceiling for your deliverable. The dashed lines on the "
        "waveform follow these values."_qs,
        fonts::caption(), popover_, colors::secondaryText(), true));
    // Builds one labelled row, adds it to the column and returns its spin box, so the two fields
    // differ only in the arguments.
    const auto field = [&](const QString& label, const QString& name, double lo, double hi,
                           double step, const QString& suffix, int width) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        QLabel* text = plainLabel(label, fonts::body(), popover_);
        text->setFixedWidth(kFieldLabelWidth);
        row->addWidget(text);
        auto* spin = new QDoubleSpinBox(popover_);
        spin->setObjectName(name);
        spin->setRange(lo, hi);
        spin->setSingleStep(step);
        spin->setDecimals(1);
        spin->setSuffix(suffix);
        spin->setFont(fonts::mono(fonts::body()));
        // The width passed in leaves out the room for the arrows: 60 becomes a minimum of 100, and
        // 80 becomes 120.
        spin->setMinimumWidth(width + 40);
        row->addWidget(spin);
        row->addStretch(1);
        column->addLayout(row);
        return spin;
    };
    lufs_ = field(u"LUFS"_qs, u"quillbarrow.goal.customLUFS"_qs, kCustomLUFSMin, kCustomLUFSMax,
                  kCustomLUFSStep, {}, 60);
    peak_ = field(u"Ceiling"_qs, u"quillbarrow.goal.customPeak"_qs, kCustomPeakMin, kCustomPeakMax,
                  kCustomPeakStep, u" dBTP"_qs, 80);
    // A changed goal asks the model for a new overview: the numbers are committed when their
    // editing ends (Return, leaving the field, Done), not on every keystroke or step.
    lufs_->setKeyboardTracking(false);
    peak_->setKeyboardTracking(false);
    connect(lufs_, &QDoubleSpinBox::editingFinished, this, [this] {
        // editingFinished also fires when a field is left untouched. Without the comparison,
        // merely tabbing through would write a goal and set its target to custom.
        if (refreshing_ || choices_.goal().effectiveLUFS() == lufs_->value()) return;
        choices_.setGoal(goalWithCustomLUFS(choices_.goal(), lufs_->value()));
    });
    connect(peak_, &QDoubleSpinBox::editingFinished, this, [this] {
        // The same guard for the ceiling; goalWithCustomPeak() carries the current loudness over.
        if (refreshing_ || choices_.goal().effectivePeakDbfs() == peak_->value()) return;
        choices_.setGoal(goalWithCustomPeak(choices_.goal(), peak_->value()));
    });
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* done = prominentButton(u"Done"_qs, u"quillbarrow.goal.done"_qs, popover_);
    // Makes Return press Done, although button() has switched auto-default off.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &GoalPicker::closeCustomTarget);
    actions->addWidget(done);
    column->addLayout(actions);
}

void GoalPicker::select(AgentGoal::Target target) {
    // Logged on each call, before the goal is written, so choosing the current preset again is
    // logged too.
    Telemetry::logEvent(Telemetry::Event::goalTargetChanged,
                        QVariantMap{{u"target"_qs, targetText(target)}});
    choices_.setGoal(goalForTarget(choices_.goal(), target));
}

void GoalPicker::openCustomTarget() {
    // Opening the popup when the target is already custom neither logs nor writes the goal again.
    if (choices_.goal().target != AgentGoal::Target::custom) select(AgentGoal::Target::custom);
    QWidget* anchor = segments_.last().second;
    // The size must be settled first, as the move uses the width to centre the popup. Under a
    // segment 100 wide, a popup of 320 starts at 50 - 160 = -110, that is 110 pixels left of the
    // segment, and 4 below it.
    popover_->adjustSize();
    popover_->move(anchor->mapToGlobal(
        QPoint(anchor->width() / 2 - popover_->width() / 2, anchor->height() + 4)));
    // show() does not wait for the popup to close, so the click handler goes straight on to
    // refresh() and the fields hold the current goal.
    popover_->show();
}

void GoalPicker::closeCustomTarget() {
    // Done commits what the fields show, typed text included.
    lufs_->interpretText();
    peak_->interpretText();
    // If the goal has moved to a preset while the popup was open, Done only closes it; writing the
    // fields would turn that preset back into a custom target.
    if (!refreshing_ && choices_.goal().target == AgentGoal::Target::custom) {
        // The inner call sets the loudness and the outer one the ceiling, so a change to both
        // reaches AgentChoices as a single goal.
        AgentGoal next =
            goalWithCustomPeak(goalWithCustomLUFS(choices_.goal(), lufs_->value()), peak_->value());
        // Often the field handlers have already committed the same numbers; an equal goal is not
        // set a second time.
        if (next != choices_.goal()) choices_.setGoal(next);
    }
    popover_->hide();
}

bool GoalPicker::customPopoverShown() const {
    // Asks the window itself instead of keeping a flag, since the popup can also close without
    // Done.
    return popover_->isVisible();
}

void GoalPicker::refresh() {
    const AgentGoal& goal = choices_.goal();
    // setChecked() does not emit clicked(), so updating the segments cannot set off another
    // selection.
    for (const auto& [target, segment] : segments_) segment->setChecked(goal.target == target);
    caption_->setText(goalCaption(goal));
    // Covers both writes: a handler running between them would see the new loudness beside the old
    // ceiling and commit that mixture.
    refreshing_ = true;
    lufs_->setValue(goal.effectiveLUFS());
    peak_->setValue(goal.effectivePeakDbfs());
    refreshing_ = false;
}

} // namespace morrowdale::agentui
