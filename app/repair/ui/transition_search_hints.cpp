// The search hints of a transition repair row: the guided match, the search radii, where each
// join lies in the mix and in the recording, and the recording's overview to place a hint on.
#include "repair/ui/transition_repair_row.h"

#include "document/audio_document.h"
#include "mixcheck/ui/view_parts.h"
#include "repair/repair_session.h"
#include "repair/ui/match_overview.h"
#include "theme/app_style.h"
#include "waveform/time_field.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace morrowdale::repairui {

namespace {

using State = TransitionRepairItem::State;
using mixcheckui::captionLabel;
using mixcheckui::textButton;

} // namespace

// Builds a new section from the item as it is now. The controls write to the session and do not
// change the item, so a new value shows here only when the section is built again. The section is
// a child of body_, which owns it; the caller places it.
QWidget* TransitionRepairRow::searchHints(const TransitionRepairItem& item) {
    auto* section = new QWidget(body_);
    section->setObjectName(u"quillbarrow.transition.searchHints"_qs);
    // Disabling the section disables its children with it, so no hint or radius can be edited
    // while a match runs.
    section->setEnabled(item.state != State::matching);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    RepairSession& repair = model_.repair;
    // The handlers run long after this call, so they copy the id and do not hold the item.
    // Capturing repair by reference is fine, as it names the session object and not a local.
    const QUuid id = id_;

    auto* controls = new QHBoxLayout;
    auto* flexible = new QCheckBox(u"Guided / flexible match"_qs, section);
    flexible->setFont(fonts::caption());
    // Set before the connect, so that filling the control does not call back into the session. The
    // other controls here keep the same order.
    flexible->setChecked(item.flexibleMatch);
    connect(flexible, &QCheckBox::toggled, this,
            [&repair, id](bool on) { repair.setFlexibleMatch(id, on); });
    controls->addWidget(flexible);
    // Makes one radius box; recordingSide tells the session which of the two radii it sets.
    // editingFinished comes on Enter or on losing focus, so typing 12.5 sends 12.5 once and not 1
    // and 12 on the way.
    const auto radius = [&](double value, bool recordingSide, const QString& name) {
        auto* box = new QDoubleSpinBox(section);
        box->setObjectName(name);
        // The range must be set before the value: a spin box starts with an upper limit of 99.99
        // and would cut a radius of 120 down to that.
        box->setRange(0.0, 9999.0);
        // Tenths of a second: a join a DJ knows to the beat needs less than a whole second.
        box->setDecimals(1);
        box->setButtonSymbols(QAbstractSpinBox::NoButtons);
        box->setFixedWidth(56);
        box->setFont(fonts::caption());
        box->setValue(value);
        connect(box, &QDoubleSpinBox::editingFinished, this, [&repair, id, box, recordingSide] {
            repair.setSearchRadius(id, recordingSide, box->value());
        });
        return box;
    };
    controls->addWidget(captionLabel(u"Search \u00b1 in the mix"_qs, section));
    controls->addWidget(
        radius(item.searchRadius, false, u"quillbarrow.transition.searchRadius"_qs));
    controls->addWidget(captionLabel(u"s \u00b7 in the recording \u00b1"_qs, section));
    controls->addWidget(
        radius(item.clipSearchRadius, true, u"quillbarrow.transition.clipSearchRadius"_qs));
    controls->addWidget(captionLabel(u"s"_qs, section));
    controls->addStretch(1);
    auto* find = textButton(u"Find around hints"_qs, QString(), QString(), section);
    // Passes no hint or radius: those reach the session through the handlers of the other
    // controls.
    connect(find, &QPushButton::clicked, this, [&repair, id] { repair.matchRepair(id); });
    controls->addWidget(find);
    column->addLayout(controls);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(3);
    auto* inMix = captionLabel(u"In the mix"_qs, section);
    auto* inRecording = captionLabel(u"In the recording"_qs, section);
    for (QLabel* l : {inMix, inRecording}) {
        QFont bold = l->font();
        bold.setBold(true);
        l->setFont(bold);
    }
    // Column 0 stays empty in this line, as it holds the names of the joins in the two lines
    // below.
    grid->addWidget(inMix, 0, 1);
    grid->addWidget(inRecording, 0, 2);
    // Makes one of the four cells, for a join (start or end) and a side (mix or recording).
    // cell(true, false) shows endHint and names its box "quillbarrow.transition.mixHint.end";
    // cell(false, true) shows startClipHint under "quillbarrow.transition.clipHint.start".
    const auto cell = [&](bool ending, bool recordingSide) {
        const std::optional<double> value = recordingSide
                                                ? (ending ? item.endClipHint : item.startClipHint)
                                                : (ending ? item.endHint : item.startHint);
        const QString join = ending ? u"end"_qs : u"start"_qs;
        auto* box = new QWidget(section);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        auto* near = new QCheckBox(u"near"_qs, box);
        near->setFont(fonts::caption());
        near->setObjectName((recordingSide ? u"quillbarrow.transition.clipHint."_qs
                                           : u"quillbarrow.transition.mixHint."_qs) +
                            join);
        // The tick stands for a hint being set. Ticking it only tells the session; the time field
        // below appears once the section is built again with a value.
        near->setChecked(value.has_value());
        connect(near, &QCheckBox::toggled, this, [&repair, id, ending, recordingSide](bool on) {
            repair.setHintEnabled(id, ending, recordingSide, on);
        });
        row->addWidget(near);
        if (value) {
            auto* time = new waveform::TimeField(u"m:ss.mmm"_qs, 94, box);
            time->setSeconds(*value);
            connect(time, &waveform::TimeField::secondsEdited, this,
                    [&repair, id, ending, recordingSide](double s) {
                        repair.setHint(id, ending, recordingSide, s);
                    });
            row->addWidget(time);
        }
        // The cursor and the selection lie in the mix, so only the mix side offers them as a
        // source. The recording side says instead that it is searched when it has no hint.
        if (recordingSide) {
            row->addWidget(captionLabel(value ? QString() : u"\u2014 searched automatically"_qs,
                                        box, colors::secondaryText()));
        } else {
            auto* cursor = textButton(u"Cursor"_qs, QString(), QString(), box);
            connect(cursor, &QPushButton::clicked, this,
                    [&repair, id, ending] { repair.setMixHintToCursor(id, ending); });
            auto* selection = textButton(
                u"Selection"_qs, u"quillbarrow.transition.mixHint."_qs + join + u".selection"_qs,
                QString(), box);
            // Run once for the state at the start, then again on each change of the selection. The
            // button is given as the receiver and not the row: the row outlives this section, and
            // a callback tied to it would still point to a button that is gone.
            const auto followSelection = [&repair, selection] {
                selection->setEnabled(repair.selectionGivesHint());
            };
            followSelection();
            model_.onSelectionChanged(selection, followSelection);
            connect(selection, &QPushButton::clicked, this,
                    [&repair, id, ending] { repair.setMixHintToSelection(id, ending); });
            row->addWidget(cursor);
            row->addWidget(selection);
        }
        row->addStretch(1);
        return box;
    };
    grid->addWidget(captionLabel(u"Beginning join"_qs, section, colors::secondaryText()), 1, 0);
    grid->addWidget(cell(false, false), 1, 1);
    grid->addWidget(cell(false, true), 1, 2);
    grid->addWidget(captionLabel(u"End join"_qs, section, colors::secondaryText()), 2, 0);
    grid->addWidget(cell(true, false), 2, 1);
    grid->addWidget(cell(true, true), 2, 2);
    column->addLayout(grid);

    // Without a known length there is nothing to click on, so the choice of join and the length
    // are left out.
    if (item.recordingDuration > 0) {
        auto* placing = new QHBoxLayout;
        placing->setSpacing(6);
        placing->addWidget(
            captionLabel(u"Click the recording to place the"_qs, section, colors::secondaryText()));
        auto* place = new QComboBox(section);
        place->setObjectName(u"quillbarrow.transition.clipPlace"_qs);
        place->setFont(fonts::caption());
        place->addItems({u"beginning"_qs, u"end"_qs});
        // The choice lives in the row, so it survives a rebuild of this section. Index 1 is "end",
        // in the order of the items added above.
        place->setCurrentIndex(placingEnd_ ? 1 : 0);
        connect(place, &QComboBox::currentIndexChanged, this,
                [this](int index) { placingEnd_ = index == 1; });
        placing->addWidget(place);
        // Minutes are cut to a whole number and the rest is padded to two digits before the point:
        // 125.5 seconds give 2 and 5.5, shown as "2:05.500".
        placing->addWidget(captionLabel(
            u"join \u00b7 "_qs +
                QString::asprintf("%d:%06.3f", static_cast<int>(item.recordingDuration / 60),
                                  std::fmod(item.recordingDuration, 60.0)) +
                u" long"_qs,
            section, colors::secondaryText()));
        // One hint on the recording side is enough for the button; the hints in the mix do not
        // count.
        if (item.startClipHint || item.endClipHint) {
            auto* clear = textButton(u"Clear recording hints"_qs, QString(), QString(), section);
            connect(clear, &QPushButton::clicked, this,
                    [&repair, id] { repair.clearRecordingHints(id); });
            placing->addWidget(clear);
        }
        placing->addStretch(1);
        column->addLayout(placing);
    }
    // Only for an item without a match, and only when there are both peaks to draw and a length to
    // place a click by.
    if (!item.match && item.recordingPeaks && item.recordingDuration > 0) {
        auto* strip = new MatchOverview(section);
        strip->setContent(model_.document.waveform(), 0.0, item);
        // placingEnd_ is read at the click and not copied, so a change in the box above counts at
        // once. The true marks the time as one in the recording.
        connect(strip, &MatchOverview::recordingClicked, this,
                [this, &repair, id](double t) { repair.setHint(id, placingEnd_, true, t); });
        column->addWidget(strip);
    }
    if (item.flexibleMatch)
        column->addWidget(captionLabel(u"Uses shorter clean sections. If only one end matches "
                                       u"reliably, the other is estimated and must be auditioned "
                                       u"before applying."_qs,
                                       section, colors::secondaryText()));
    return section;
}

} // namespace morrowdale::repairui
