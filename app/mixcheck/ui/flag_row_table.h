#pragma once

#include "base/app_environment_values.h"
#include "base/mix_check_values.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace morrowdale::mixcheckui {

// What one flag row shows, as pure functions of the flag and the few state values it depends on:
// the per-kind explanation and advice, which autofix control it offers and how it reads, its
// context menu, and the titles and helps of the inline proposal card. The row widget only lays
// out what these return, so the table is tested without widgets.

QString kindExplanation(MixIssueKind kind);
QString kindAdvice(MixIssueKind kind);

// The autofix a flag offers: a measured shift, a cut on the grid, or a trim at the mix's edge.
enum class ProposeKind { shift, cut, trim };
ProposeKind proposeKind(const MixIssue& issue, std::optional<ProposedCut::TrimEdge> trimEdge);

// The texts of the two propose controls (the header button and the open row's line) and of the
// menu entry, for one kind of autofix.
struct ProposeControl {
    QString symbol;     // icon of the header button
    QString help;       // help of the header button
    QString objectName; // both controls
    QString title;      // menu entry and the line's title while not measuring
    QString lineHelp;
};
ProposeControl proposeControl(ProposeKind kind);

// "73 %" for 0.734.
QString confidenceText(double confidence);

// What decides a row's look besides the flag itself.
struct RowInputs {
    std::optional<ProposedCut::TrimEdge> trimEdge; // none without audio
    bool selected = false;
    bool proposingCut = false;
    bool staleFlags = false;  // the audio changed after the scan
    bool hasProposal = false; // the current proposal is this flag's (and audio is loaded)
    bool operator==(const RowInputs&) const = default;
};

enum class OpenSection { none, proposeLine, proposalCard };

struct RowPlan {
    double headerOpacity = 1.0;
    std::optional<ProposeControl> propose; // header button and propose line, when offered
    bool proposeEnabled = false;
    QString noiseSymbol;
    QString noiseHelp;
    QStringList menu;  // entries in order; an empty string is the divider
    bool open = false; // explanation and advice shown
    OpenSection section = OpenSection::none;
    QString lineTitle; // the propose line's button
};
RowPlan planRow(const MixIssue& issue, const RowInputs& inputs);

// The inline card of a proposal made for a flag.
struct InlineCardTexts {
    QString symbol;
    QString title;
    QString auditionTitle;
    QString auditionHelp;
    QString applyTitle;
    QString applyHelp;
    bool joinControls = true; // chip and crossfade picker (not for a trim)
};
InlineCardTexts inlineCardTexts(const ProposedCut& cut, int64_t sampleRate);

} // namespace morrowdale::mixcheckui
