#pragma once

#include "base/mix_check_values.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace morrowdale::mixcheckui {

// The counts and texts of the mix-check panel's header and note: pure functions of the flags and
// the filters, so the panel's arithmetic is tested without widgets.

struct PanelCounts {
    qsizetype total = 0;           // every flag
    qsizetype notNoise = 0;        // not judged noise
    qsizetype shown = 0;           // the filtered list on screen
    qsizetype hiddenByKind = 0;    // of the noise-filtered flags, hidden by kind (not the selected)
    qsizetype lowerConfidence = 0; // removed by the likely-only filter
};
PanelCounts panelCounts(const QList<MixIssue>& issues, MixNoiseFilter noiseFilter,
                        const QSet<MixIssueKind>& hiddenKinds, const std::optional<QUuid>& selected,
                        qsizetype shown);

// "2 lower-confidence flags hidden · 1 hidden by kind (click a legend dot to show)." or empty.
QString hiddenNote(const PanelCounts& counts);
// The scan's stage in words ("loops" reads "finding loops"); an unknown one as it is.
QString scanStageText(const QString& stage);
// "Listening through the set…" or "Listening through the set… <stage in words> · 13 %".
QString scanProgressText(const QString& stage, double progress);
// The legend item's help: the kind's explanation and what a click does.
QString legendHelp(MixIssueKind kind, bool hidden);

} // namespace morrowdale::mixcheckui
