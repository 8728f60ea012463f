/*
 * Decides what a flag row and its proposal card say. planRow is the entry for the row: it asks
 * proposeKind which autofix fits, has proposeControl supply the texts for it, and then derives the
 * menu and the open section from the same control, so button, menu and line agree. inlineCardTexts
 * works separately, from the proposed cut itself. Nothing here keeps state between calls, so a
 * changed flag or input needs a fresh call.
 */
#include "mixcheck/ui/flag_row_table.h"

#include "base/number_format.h"
#include "mixcheck/mix_issue_report.h"
#include "mixcheck/ui/splice_texts.h"

#include <array>
#include <cmath>

namespace morrowdale::mixcheckui {

namespace {

// Plain UTF-8 pointers keep the table constexpr; the QString is made at each lookup.
struct KindText {
    const char* explanation;
    const char* advice;
};

// In the order of kAllMixIssueKinds.
constexpr std::array<KindText, 9> kKindTexts{{
    {"Nothing playing.",
     "Cut the silent stretch on the bar and crossfade the join; if a track was lost here, "
     "re-record from the last clean phrase."},
    {"The level fell out for a fraction of a second and came back.",
     "Cut from the beat before the dropout to the beat after and close the gap on the grid."},
    {"Several seconds well below the surrounding level — a transition that was not mixed tight.",
     "Tighten it: cut the quiet bars to the next downbeat, or replace the transition with a "
     "re-record."},
    {"The same samples repeat several times in a row: a loop that kept running.",
     "Keep one cycle and cut the extra repeats on the downbeat; if the loop was covering a "
     "mistake, replace the section."},
    {"The beats moved by tens of milliseconds and stayed there — a nudge or a touched jog.",
     "Shift by exactly the measured step at the jump (the autofix), or replace the phrase with a "
     "re-record."},
    {"Two beat grids at once for a stretch — the incoming track was not locked to the outgoing "
     "one.",
     "Shorten the overlap, or re-record the transition beat-matched (Match tempo / pitch on the "
     "replacement)."},
    {"Every partial dropped in pitch together for a moment — a deck slowed briefly (platter or "
     "jog touched).",
     "If the beats moved with it, shift by exactly the measured step (the autofix). Otherwise not "
     "worth fixing — a bar cut does more damage than a 100 ms bend; re-record the phrase if it is "
     "audible."},
    {"The tempo stepped by more than 1.5 % and stayed there — the pitch fader moved, or the "
     "incoming track runs at another BPM.",
     "If it was not meant: re-record the phrase at the set's tempo (Match tempo on the "
     "replacement). A cut cannot fix a tempo step."},
    {"Another track came in for a few seconds and went away again — a mix-in that was aborted.",
     "Cut the false start on the grid (the bars where the other track shows), or splice the "
     "stretch out so the playing track continues."},
}};

// The enum value is the index, and operator[] does not check it, so a new kind needs its entry at
// the matching position and a larger array size. A size raised without an entry would leave null
// pointers, which fromUtf8 turns into blank texts.
const KindText& kindText(MixIssueKind kind) {
    return kKindTexts[static_cast<size_t>(kind)];
}

// Serves as both the button's help and the line's help in the trim control.
const QString kTrimHelp = u"Trim: remove the silence at the edge of the mix up to the nearest "
                          u"downbeat; audition the new edge, then apply"_qs;

} // namespace

QString kindExplanation(MixIssueKind kind) {
    return QString::fromUtf8(kindText(kind).explanation);
}

QString kindAdvice(MixIssueKind kind) {
    return QString::fromUtf8(kindText(kind).advice);
}

ProposeKind proposeKind(const MixIssue& issue, std::optional<ProposedCut::TrimEdge> trimEdge) {
    // The edge wins over a measured step: a flag with a trim edge offers the trim even when
    // canProposeShift is true.
    if (trimEdge) return ProposeKind::trim;
    return issue.canProposeShift() ? ProposeKind::shift : ProposeKind::cut;
}

// Shift and cut share one objectName, so a lookup by name finds either; only trim has its own.
// Code that must tell shift from cut has to look at the kind or the title.
ProposeControl proposeControl(ProposeKind kind) {
    switch (kind) {
    case ProposeKind::shift:
        return {u"arrow.left.and.right"_qs,
                u"Propose the shift: remove or insert exactly the measured step at the jump so "
                u"the beats line up again; audition, then apply"_qs,
                u"quillbarrow.mixscan.proposeCut"_qs, u"Propose the shift"_qs,
                u"Measure the step at the jump and propose removing or inserting exactly that "
                u"much; audition it before applying"_qs};
    case ProposeKind::cut:
        return {u"scissors"_qs,
                u"Propose a cut on the grid: snap to the downbeat before and after, audition, "
                u"then apply"_qs,
                u"quillbarrow.mixscan.proposeCut"_qs, u"Propose cut on the grid"_qs,
                u"Snap a cut to the downbeat before and after the flag; audition it before "
                u"applying"_qs};
    case ProposeKind::trim:
        return {u"scissors.badge.ellipsis"_qs, kTrimHelp, u"quillbarrow.mixscan.trim"_qs,
                u"Trim"_qs, kTrimHelp};
    }
    // Reached only by a value outside the enum. Leaving out a default case lets the compiler warn
    // when a new kind is not handled.
    return {};
}

QString confidenceText(double confidence) {
    return QString::asprintf("%.0f %%", confidence * 100.0);
}

RowPlan planRow(const MixIssue& issue, const RowInputs& inputs) {
    RowPlan plan;
    plan.headerOpacity = issue.noise ? 0.55 : 1.0;
    const bool canPropose = issue.canProposeCut();
    // Without a possible cut, propose stays empty and proposeEnabled false. Every later use of
    // plan.propose has to stay behind canPropose, since reading an empty optional is undefined.
    if (canPropose) {
        plan.propose = proposeControl(proposeKind(issue, inputs.trimEdge));
        // The control stays in the plan but disabled while a proposal is being made or the flags
        // are stale, so the row keeps its shape.
        plan.proposeEnabled = !inputs.proposingCut && !inputs.staleFlags;
    }
    // Symbol, help and menu entry name what a click will do, not the present state, so a flag
    // already judged noise shows the way back.
    plan.noiseSymbol = issue.noise ? u"arrow.uturn.backward"_qs : u"xmark"_qs;
    plan.noiseHelp = issue.noise ? u"Bring the flag back"_qs
                                 : u"Not a problem — hide it as noise (remembered with the "
                                   u"project, tagged in the export)"_qs;
    plan.menu << u"Copy"_qs << (issue.noise ? u"Unmark noise"_qs : u"Mark as noise"_qs);
    // A noise flag loses this entry but keeps its propose control. The divider therefore sits at
    // index 3 with the entry and at index 2 without it, so menu entries cannot be told by a fixed
    // position.
    if (canPropose && !issue.noise) plan.menu << plan.propose->title;
    plan.menu << QString() << u"Play from 2 s before"_qs << u"Zoom to it"_qs;
    plan.open = inputs.selected;
    // A selected flag that cannot be cut still opens its explanation and advice, with the section
    // left at none.
    if (inputs.selected && canPropose) {
        plan.section = inputs.hasProposal ? OpenSection::proposalCard : OpenSection::proposeLine;
        // Filled in for the card as well as for the line, so section alone says which of the two
        // to show.
        plan.lineTitle = inputs.proposingCut ? u"Measuring the grid…"_qs : plan.propose->title;
    }
    return plan;
}

// Picks the texts by the cut's mode. Shift and trim fill the whole card and return early; a splice
// and a plain cut fall through, differ only in their title and share the rest.
InlineCardTexts inlineCardTexts(const ProposedCut& cut, int64_t sampleRate) {
    using MixIssueReport::formatTime;
    const double s = secondsAt(cut.range.start, sampleRate);
    const double e = secondsAt(cut.range.end, sampleRate);
    const QString from = formatTime(s);
    const QString to = formatTime(e);
    InlineCardTexts texts;
    texts.symbol = u"scissors"_qs;
    // The place named in the title is the end of the range, not its start. The plus in the format
    // prints the sign for both directions: 960 frames at 48000 Hz read "Shift +20 ms".
    if (const auto* shift = std::get_if<ProposedCut::Shift>(&cut.mode)) {
        texts.symbol = u"arrow.left.and.right"_qs;
        texts.title =
            formatNumber("Shift %+.0f ms at ", secondsAt(shift->deltaFrames, sampleRate) * 1000.0) +
            to + u" so the beats line up again"_qs;
        texts.auditionTitle = u"Audition"_qs;
        texts.auditionHelp = u"Four seconds before the jump through four seconds after, exactly "
                             u"as the shift would leave them"_qs;
        texts.applyTitle = u"Apply shift"_qs;
        texts.applyHelp = u"Remove or insert the step as a wave edit (Ctrl+Z undoes). Flags and "
                          u"repairs after it move with the mix."_qs;
        return texts;
    }
    if (const auto* trim = std::get_if<ProposedCut::Trim>(&cut.mode)) {
        // The title names the edge that remains. Trimming 0 s to 4.2 s at the front makes the mix
        // start at the range's end, 00:04.2; trimming at the back makes it end at the range's
        // start.
        const bool leading = trim->edge == ProposedCut::TrimEdge::leading;
        const QString suffix = cut.onGrid ? u" (downbeat)"_qs : QString();
        texts.title = leading
                          ? QString::asprintf("Trim the first %.1f s — the mix starts at ", e - s) +
                                to + suffix
                          : QString::asprintf("Trim the last %.1f s — the mix ends at ", e - s) +
                                from + suffix;
        texts.auditionTitle = u"Audition"_qs;
        texts.auditionHelp =
            u"The first (or last) four seconds of the mix as the trim would leave them"_qs;
        texts.applyTitle = u"Apply trim"_qs;
        texts.applyHelp =
            u"Remove the silence as a wave edit (Ctrl+Z undoes); the kept edge fades over 20 ms."_qs;
        // A trim leaves an edge and no join between two parts, so there is nothing for the join
        // controls to act on.
        texts.joinControls = false;
        return texts;
    }
    // Splice is tested before onGrid, so its title says nothing of the grid whatever that flag
    // holds. In the grid title, beatsRemoved is cast because %lld reads exactly a long long from
    // the argument list.
    if (std::holds_alternative<ProposedCut::Splice>(cut.mode))
        texts.title = u"Cut "_qs + from + u" → "_qs + to + QString::asprintf(" (%.1f s)", e - s);
    else if (cut.onGrid)
        texts.title = u"Cut "_qs + from + u" → "_qs + to +
                      QString::asprintf(" (%lld beats, %.1f s) on the grid",
                                        static_cast<long long>(cut.beatsRemoved), e - s);
    else
        texts.title =
            u"Cut "_qs + from + u" → "_qs + to +
            QString::asprintf(" (%.1f s) — no clear grid here, using the flag's bounds", e - s);
    texts.auditionTitle = u"Audition cut"_qs;
    texts.auditionHelp = u"Four seconds before the join through four seconds after, exactly as "
                         u"the cut would leave them"_qs;
    texts.applyTitle = u"Apply cut"_qs;
    texts.applyHelp = cutApplyHelp();
    return texts;
}

} // namespace morrowdale::mixcheckui
