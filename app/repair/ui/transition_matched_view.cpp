// The matched view of a transition repair row: the overview, the readouts and notes, the
// audition bar with the match options and the crossfade, the preview bar and Apply.
#include "repair/ui/transition_repair_row.h"

#include "document/audio_document.h"
#include "mixcheck/audition.h"
#include "mixcheck/ui/transition_preview_bar.h"
#include "mixcheck/ui/view_parts.h"
#include "playback/playback_engine.h"
#include "repair/repair_row_texts.h"
#include "repair/repair_session.h"
#include "repair/ui/match_overview.h"
#include "repair/ui/transition_row_parts.h"
#include "theme/app_style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace morrowdale::repairui {

namespace {

using State = TransitionRepairItem::State;
using mixcheckui::auditionStopButton;
using mixcheckui::captionLabel;
using mixcheckui::textButton;
using repairtexts::Tone;

// The label shown and the fade in seconds. The combo box is filled in this order and its handler
// looks the chosen index up here, so an entry's position in the list and in the box must stay the
// same.
const QList<std::pair<QString, double>> kCrossfades = {{u"Hard cut"_qs, 0.0},
                                                       {u"10 ms"_qs, 0.01},
                                                       {u"50 ms"_qs, 0.05},
                                                       {u"100 ms"_qs, 0.1},
                                                       {u"250 ms"_qs, 0.25}};

} // namespace

// Stacks the parts from the overview down to Apply. Both item.match and the document's audio are
// dereferenced without a test, so the caller must have checked them, as rebuildBody() does. It
// also runs for queued and stale items, which is why it works out for itself whether the match is
// still current.
QWidget* TransitionRepairRow::matchedView(const TransitionRepairItem& item) {
    auto* view = new QWidget(body_);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const TransitionMatch& m = *item.match;
    auto* overview = new MatchOverview(view);
    // Frames divided by the rate give seconds: 172,800,000 frames at 48,000 per second are 3600
    // seconds. The casts keep the fraction that an integer division would drop.
    const double mixSeconds = static_cast<double>(model_.mixFrames()) /
                              static_cast<double>(model_.document.audio()->sampleRate);
    overview->setContent(model_.document.waveform(), mixSeconds, item);
    const QUuid id = id_;
    RepairSession& repair = model_.repair;
    // Captures this, unlike most handlers here, because placingEnd_ is read at the moment of the
    // click. The hint goes to the join being placed then, not to the one chosen when the view was
    // built.
    connect(overview, &MatchOverview::recordingClicked, this,
            [this, &repair, id](double t) { repair.setHint(id, placingEnd_, true, t); });
    column->addWidget(overview);
    column->addWidget(readouts(item));
    if (const auto warning = repairtexts::inferredWarning(m))
        column->addWidget(toned({*warning, Tone::orange}, view));
    if (const auto note = repairtexts::followedNote(m)) {
        QLabel* label = toned({*note, Tone::secondary}, view);
        label->setObjectName(u"quillbarrow.transition.followedNote"_qs);
        column->addWidget(label);
    }
    // Both halves are needed: a ready item may have been matched against an earlier revision of
    // the waveform, and an item at the right revision may still be queued or stale.
    const bool current =
        item.revision == model_.document.waveformRevision() && item.state == State::ready;
    if (!current) {
        column->addWidget(
            toned({u"The mix has changed. Match again before applying."_qs, Tone::orange}, view));
    } else if (repairtexts::needsReview(m)) {
        // The check box appears just for a current match that needs a look; an outdated one gets
        // the request to match again instead, since confirming its joins would say nothing about
        // the present mix.
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(toned({repairtexts::alignmentNote(m), Tone::orange}, view), 1);
        auto* reviewed = new QCheckBox(u"Checked both joins"_qs, view);
        reviewed->setObjectName(u"quillbarrow.transition.reviewed"_qs);
        reviewed->setFont(fonts::caption());
        // Set before connecting, so showing the stored answer does not send it back to the
        // session.
        reviewed->setChecked(item.reviewed);
        connect(reviewed, &QCheckBox::toggled, this,
                [&repair, id](bool on) { repair.setReviewed(id, on); });
        row->addWidget(reviewed);
        column->addLayout(row);
    }
    column->addWidget(auditionBar(item));
    // The bar exists while this item is the one being previewed. bodyKey() includes the same
    // comparison, so the next refresh after a preview starts or ends builds the body again with or
    // without it.
    if (model_.audition.transitionPreviewItemID() == item.id)
        column->addWidget(new TransitionPreviewBar(
            model_.audition,
            [&repair, id]() -> std::optional<TransitionMatch> {
                // Looks the match up again on each call, because item and m belong to this build
                // and may be gone by then. A removed item yields no match rather than a dangling
                // reference.
                const auto it = repair.item(id);
                return it ? it->match : std::nullopt;
            },
            view));
    column->addWidget(applyBar(item));
    return view;
}

// Builds two lines in one widget. item.match must be set, as in matchedView(), because the level
// label and the quality badge are read from it.
QWidget* TransitionRepairRow::auditionBar(const TransitionRepairItem& item) {
    auto* bar = new QWidget(body_);
    // Two lines, the auditions above the match options: one line is wider than the main column.
    auto* lines = new QVBoxLayout(bar);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    lines->addLayout(row);
    RepairSession& repair = model_.repair;
    const QUuid id = id_;
    const TransitionMatch& m = *item.match;
    auto* start = textButton(u"Audition beginning"_qs, u"quillbarrow.transition.previewStart"_qs,
                             QString(), bar);
    auto* end =
        textButton(u"Audition end"_qs, u"quillbarrow.transition.previewEnd"_qs, QString(), bar);
    auto* stop = auditionStopButton(model_.audition, u"quillbarrow.transition.stop"_qs, bar);
    auto* zoom = textButton(u"Zoom to transition"_qs, u"quillbarrow.transition.zoomAll"_qs,
                            u"Zoom the waveform to the whole replaced region"_qs, bar);
    // The flag names the join: false auditions the beginning, true the end.
    connect(start, &QPushButton::clicked, this, [&repair, id] { repair.previewRepair(id, false); });
    connect(end, &QPushButton::clicked, this, [&repair, id] { repair.previewRepair(id, true); });
    connect(zoom, &QPushButton::clicked, this,
            [&repair, id] { repair.zoomToRepair(id, RepairSession::ZoomTarget::whole); });
    for (QPushButton* b : {start, end, stop, zoom}) row->addWidget(b);
    row->addStretch(1);
    // row is pointed at the second line before the toggle helper is used. The helper captures row
    // by reference, so its check boxes land here and not beside the audition buttons.
    row = new QHBoxLayout;
    row->setSpacing(8);
    lines->addLayout(row);
    // set is a pointer to a RepairSession member function taking the id and the new state, which
    // lets one helper serve all three options. The box takes its stored state before the signal is
    // connected; otherwise building the bar with Match tempo on would call setMatchTempo and could
    // start another match.
    const auto toggle = [&](const QString& text, const QString& name, const QString& help, bool on,
                            auto set) {
        auto* box = new QCheckBox(text, bar);
        box->setObjectName(name);
        box->setToolTip(help);
        box->setFont(fonts::caption());
        box->setChecked(on);
        connect(box, &QCheckBox::toggled, this,
                [&repair, id, set](bool v) { (repair.*set)(id, v); });
        row->addWidget(box);
    };
    toggle(repairtexts::matchLevelLabel(m), u"quillbarrow.transition.matchLevel"_qs,
           u"Scale the recording so its matched windows sit at the mix's RMS level. Used for "
           u"auditions and the splice."_qs,
           item.matchLevel, &RepairSession::setMatchLevel);
    toggle(u"Match tempo"_qs, u"quillbarrow.transition.matchTempo"_qs,
           u"Resample the recording by the measured tempo ratio (pitch follows, like the live "
           u"deck's pitch fader). Re-runs the match."_qs,
           item.matchTempo, &RepairSession::setMatchTempo);
    toggle(u"Match pitch"_qs, u"quillbarrow.transition.matchPitch"_qs,
           u"Pitch-shift the recording by the measured cents (keylock on one deck, off on the "
           u"other), gliding from the beginning join's correction to the end join's. Re-runs the "
           u"match."_qs,
           item.matchPitch, &RepairSession::setMatchPitch);
    // The badge reports whether the timing was verified, and its tooltip ties that to the cut:
    // verified joins are cut hard, the others keep a crossfade.
    auto* quality = new Badge(m.timingVerified ? u"exact join"_qs : u"approximate"_qs,
                              m.timingVerified ? colors::green() : colors::orange(), bar);
    quality->setObjectName(u"quillbarrow.join.quality"_qs);
    quality->setToolTip(m.timingVerified
                            ? u"Both joins line up to the sample, so they are cut hard."_qs
                            : u"The joins are placed from beat onsets, not sample-matched (normal "
                              u"after a pitch or EQ difference) \u2014 they keep a crossfade."_qs);
    row->addWidget(quality);
    auto* crossfade = new QComboBox(bar);
    crossfade->setFixedWidth(96);
    crossfade->setFont(fonts::caption());
    crossfade->setToolTip(
        u"Crossfade at each join. Hard cut when the waveforms line up exactly."_qs);
    // Stays -1 when the item's fade equals none of the presets, and the box then shows no
    // selection instead of a wrong one. The tolerance of 1e-9 absorbs rounding and is far below
    // the gaps between presets, so a fade of 0.05 selects index 2.
    int current = -1;
    for (int i = 0; i < kCrossfades.size(); ++i) {
        crossfade->addItem(kCrossfades[i].first, kCrossfades[i].second);
        if (std::abs(kCrossfades[i].second - item.fade) < 1e-9) current = i;
    }
    crossfade->setCurrentIndex(current);
    // activated is sent for a choice made by the user and not for setCurrentIndex, so the
    // selection made above does not write the fade back.
    connect(crossfade, &QComboBox::activated, this,
            [&repair, id](int index) { repair.setFade(id, kCrossfades[index].second); });
    row->addWidget(crossfade);
    row->addStretch(1);
    return bar;
}

// Needs item.match as well, for the note that the recording's times are those after correction.
// The button's state is worked out once, when the bar is built.
QWidget* TransitionRepairRow::applyBar(const TransitionRepairItem& item) {
    auto* bar = new QWidget(body_);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    if (repairtexts::correctedTimes(*item.match))
        row->addWidget(captionLabel(u"Recording times are after correction."_qs, bar,
                                    colors::secondaryText(), true));
    row->addStretch(1);
    auto* apply = textButton(u"Apply"_qs, u"quillbarrow.transition.apply"_qs,
                             u"Splice this recording into the mix (Ctrl+Z undoes). Auditions play "
                             u"six seconds of the exact result around each join. Export when "
                             u"every repair is in."_qs,
                             bar);
    mixcheckui::makeProminent(apply);
    RepairSession& repair = model_.repair;
    const QUuid id = id_;
    apply->setEnabled(repair.canReplaceTransition(id));
    connect(apply, &QPushButton::clicked, this, [&repair, id] {
        // Asked again at the click, because the session may have changed since the button was
        // enabled and the bar may not have been rebuilt yet.
        if (repair.canReplaceTransition(id)) repair.replaceTransition(id);
    });
    row->addWidget(apply);
    return bar;
}

} // namespace morrowdale::repairui
