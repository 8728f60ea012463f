// The readouts of a matched transition, one column per join: the matched windows with their
// listen and zoom buttons, similarity, tempo, pitch and level, and the exact splice points.
#include "repair/ui/transition_repair_row.h"

#include "mixcheck/ui/view_parts.h"
#include "repair/repair_row_texts.h"
#include "repair/repair_session.h"
#include "repair/ui/transition_row_parts.h"
#include "theme/app_style.h"
#include "waveform/time_field.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace morrowdale::repairui {

namespace {

using mixcheckui::captionLabel;
using mixcheckui::iconButton;

} // namespace

// Lays out a grid with the row labels in column 0, the beginning join in column 1 and the end join
// in column 2. item.match must be set, since it is dereferenced unchecked; rebuildBody() tests it
// before matchedView() calls this. The values are a snapshot: nothing here updates a label later,
// and new numbers appear when the row builds its body again.
QWidget* TransitionRepairRow::readouts(const TransitionRepairItem& item) {
    auto* box = new QWidget(body_);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(3);
    const TransitionMatch& m = *item.match;
    // Capturing this reference by reference in the handlers below binds them to the session
    // itself, not to this local name, so they stay valid after the function returns as long as the
    // session lives. The id is copied, and the handlers keep no reference to item or its match.
    RepairSession& repair = model_.repair;
    const QUuid id = id_;
    const auto small = [&](const QString& text, QColor color = colors::secondaryText()) {
        return captionLabel(text, box, color, true);
    };
    for (int c = 0; c < 2; ++c) {
        QLabel* head = small(c == 0 ? u"Beginning join"_qs : u"End join"_qs, colors::primaryText());
        QFont bold = head->font();
        bold.setBold(true);
        head->setFont(bold);
        grid->addWidget(head, 0, c + 1);
    }
    // The order fixes the grid rows: label r goes to row r + 1, so Mix is row 1 and Splice row 8.
    // The cells below use those row numbers as literals, so inserting or moving a label means
    // renumbering them.
    const QStringList labels = {u"Mix"_qs,   u"Recording"_qs, u"Similarity"_qs, u"BPM"_qs,
                                u"Tempo"_qs, u"Pitch"_qs,     u"Level"_qs,      u"Splice"_qs};
    for (int r = 0; r < labels.size(); ++r) grid->addWidget(small(labels[r]), r + 1, 0);
    // false is the beginning join and true the end join, the same meaning the flag has in the
    // session calls below.
    for (const bool ending : {false, true}) {
        const int c = ending ? 2 : 1;
        const QString join = ending ? u"end"_qs : u"start"_qs;
        for (const bool replacement : {false, true}) {
            // Picks one of the match's four windows: the outer flag chooses the join, the inner
            // one the recording or the mix.
            const SecondsWindow w = ending ? (replacement ? m.endClipWindow : m.endMixWindow)
                                           : (replacement ? m.startClipWindow : m.startMixWindow);
            auto* cell = new QWidget(box);
            auto* row = new QHBoxLayout(cell);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            QLabel* text = small(repairtexts::windowCell(w), colors::primaryText());
            text->setFont(fonts::mono(fonts::caption2()));
            row->addWidget(text);
            // The object name ends in the join, as in quillbarrow.transition.listenClip.start, so
            // the four listen buttons can be told apart.
            auto* listen = iconButton(u"play.fill"_qs,
                                      replacement ? u"Listen to the recording's matched window"_qs
                                                  : u"Listen to the mix's matched window"_qs,
                                      (replacement ? u"quillbarrow.transition.listenClip."_qs
                                                   : u"quillbarrow.transition.listenMix."_qs) +
                                          join,
                                      cell);
            connect(listen, &QToolButton::clicked, this, [&repair, id, ending, replacement] {
                repair.previewRepairWindow(id, ending, replacement);
            });
            row->addWidget(listen);
            // The zoom button belongs to the mix's window alone, so the recording's cell holds
            // just its text and the listen button.
            if (!replacement) {
                auto* zoom = iconButton(u"arrow.up.left.and.arrow.down.right"_qs,
                                        u"Zoom the waveform to this window"_qs,
                                        ending ? u"quillbarrow.transition.zoomEnd"_qs
                                               : u"quillbarrow.transition.zoomStart"_qs,
                                        cell);
                connect(zoom, &QToolButton::clicked, this, [&repair, id, ending] {
                    repair.zoomToRepair(id, ending ? RepairSession::ZoomTarget::end
                                                   : RepairSession::ZoomTarget::beginning);
                });
                row->addWidget(zoom);
            }
            row->addStretch(1);
            grid->addWidget(cell, replacement ? 2 : 1, c);
        }
        grid->addWidget(small(repairtexts::similarity(ending ? m.endScore : m.startScore),
                              colors::primaryText()),
                        3, c);
        // The BPM row is read from the item's beats and not from the match, unlike the rows around
        // it.
        grid->addWidget(small(repairtexts::tempoReadings(item.beats, ending)), 4, c);
        // Adds one toned value with its tooltip to the current join's column; r is the grid row,
        // so Tempo, whose label is the fifth, passes 5.
        const auto addText = [&](const repairtexts::Text& t, int r, const QString& help) {
            QLabel* l = small(t.text, toneColor(t.tone));
            l->setToolTip(help);
            grid->addWidget(l, r, c);
        };
        addText(repairtexts::tempoReadout(m, ending), 5,
                u"Tempo ratio measured from beat onsets (~0.01 %). A difference at identical "
                u"pitch means the deck's pitch fader was set differently; Match tempo resamples "
                u"the recording to follow it."_qs);
        addText(repairtexts::pitchReadout(m, ending), 6,
                u"Pitch of the recording relative to the mix at this join, in cents. Same tempo "
                u"but different pitch = keylock (master tempo) on one deck and off on the "
                u"other."_qs);
        addText(repairtexts::levelReadout(m, ending, item.matchLevel), 7,
                u"RMS of the recording's matched window relative to the mix's. Match level "
                u"applies the negated mean of both joins to the whole recording."_qs);
        auto* splice = new QWidget(box);
        auto* row = new QHBoxLayout(splice);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        // The mix field comes first, then the arrow, then the recording field, matching the order
        // that the Splice tooltip explains.
        for (const bool recordingSide : {false, true}) {
            auto* field =
                new waveform::TimeField(recordingSide ? u"recording"_qs : u"mix"_qs, 88, splice);
            // The value is set before the signal is connected, so filling the field cannot reach
            // setSplicePoint as though the user had edited it.
            field->setSeconds(recordingSide ? (ending ? m.clipEnd : m.clipStart)
                                            : (ending ? m.mixEnd : m.mixStart));
            // An edit goes straight to the session with the join and the side it belongs to; for
            // the end join's right field that is ending = true and recordingSide = true. The match
            // shown here is not altered by this code.
            connect(field, &waveform::TimeField::secondsEdited, this,
                    [&repair, id, ending, recordingSide](double s) {
                        repair.setSplicePoint(id, ending, recordingSide, s);
                    });
            row->addWidget(field);
            if (!recordingSide) row->addWidget(small(u"\u2190"_qs));
        }
        row->addStretch(1);
        grid->addWidget(splice, 8, c);
    }
    // Row 8 of column 0 is the Splice label added by the loop above. The lookup is dereferenced
    // unchecked, so it relies on that loop having run and on the label keeping its place.
    grid->itemAtPosition(8, 0)->widget()->setToolTip(
        u"Exact splice points: mix seconds \u2190 recording seconds. Edit to nudge; auditions and "
        u"Apply use these."_qs);
    // Column 3 holds no widgets. Giving it the stretch lets it take the spare width, which keeps
    // both join columns together at the left.
    grid->setColumnStretch(3, 1);
    return box;
}

} // namespace morrowdale::repairui
