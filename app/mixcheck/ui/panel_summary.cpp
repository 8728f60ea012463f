/*
 * Reduces the list of flags and the panel's filters to counts, and turns those counts, a scan's
 * stage and a flag's kind into the panel's sentences. panelCounts fills the PanelCounts that
 * hiddenNote reads, and scanProgressText words its stage through scanStageText. Nothing is kept
 * between calls apart from a constant word table.
 */
#include "mixcheck/ui/panel_summary.h"

#include "mixcheck/ui/flag_row_table.h"

#include <QHash>

#include <cmath>

namespace morrowdale::mixcheckui {

PanelCounts panelCounts(const QList<MixIssue>& issues, MixNoiseFilter noiseFilter,
                        const QSet<MixIssueKind>& hiddenKinds, const std::optional<QUuid>& selected,
                        qsizetype shown) {
    PanelCounts counts;
    counts.total = issues.size();
    counts.shown = shown;
    qsizetype noiseFiltered = 0;
    for (const MixIssue& issue : issues) {
        if (!issue.noise) ++counts.notNoise;
        // The equality covers both remaining filters: with open it is true for flags that are not
        // noise, with the noise-only filter for those that are.
        const bool passes = noiseFilter == MixNoiseFilter::all ||
                            (noiseFilter == MixNoiseFilter::open) == !issue.noise;
        if (!passes) continue;
        ++noiseFiltered;
        // The selected flag is not counted as hidden even when its kind is. With nothing selected,
        // the empty optional differs from every id, so no flag is exempt.
        if (hiddenKinds.contains(issue.kind) && issue.id != selected) ++counts.hiddenByKind;
    }
    // Found by subtraction: 10 flags passing the noise filter, 3 hidden by kind and 5 shown leave
    // 2. The clamp keeps the count from going negative when shown exceeds what is left.
    counts.lowerConfidence = std::max<qsizetype>(0, noiseFiltered - counts.hiddenByKind - shown);
    return counts;
}

QString hiddenNote(const PanelCounts& counts) {
    QStringList parts;
    if (counts.lowerConfidence > 0)
        parts << (counts.lowerConfidence == 1
                      ? u"1 lower-confidence flag hidden"_qs
                      : u"%1 lower-confidence flags hidden"_qs.arg(counts.lowerConfidence));
    if (counts.hiddenByKind > 0)
        parts << u"%1 hidden by kind (click a legend dot to show)"_qs.arg(counts.hiddenByKind);
    return parts.isEmpty() ? QString() : parts.join(u" · "_qs) + u"."_qs;
}

QString scanStageText(const QString& stage) {
    static const QHash<QString, QString> kWords = {
        {u"tempo"_qs, u"reading the tempo"_qs},
        {u"levels"_qs, u"checking levels"_qs},
        {u"touches"_qs, u"finding platter touches"_qs},
        {u"loops"_qs, u"finding loops"_qs},
        {u"timing"_qs, u"checking beat timing"_qs},
        {u"clash"_qs, u"finding beat clashes"_qs},
        {u"done"_qs, u"done"_qs},
    };
    return kWords.value(stage, stage);
}

QString scanProgressText(const QString& stage, double progress) {
    const QString base = u"Listening through the set…"_qs;
    if (stage.isEmpty()) return base;
    // Converting a NaN or infinite double to an integer is undefined, so such progress reads as 0;
    // 0.126 reads as 13.
    const double percent = std::isfinite(progress) ? std::round(progress * 100.0) : 0.0;
    return base + u" "_qs + scanStageText(stage) + u" · "_qs +
           QString::number(static_cast<long long>(percent)) + u" %"_qs;
}

QString legendHelp(MixIssueKind kind, bool hidden) {
    return kindExplanation(kind) + (hidden ? u" Hidden — click to show these flags."_qs
                                           : u" Click to hide these flags."_qs);
}

} // namespace morrowdale::mixcheckui
