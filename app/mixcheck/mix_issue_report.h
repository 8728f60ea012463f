#pragma once

#include "base/mix_check_values.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>

namespace morrowdale::MixIssueReport {

// The flag list as people and tools read it: the time format and one-line form the views share,
// the plain-text report, the JSON document of the export, and the display filter of the list.
// Pure functions of their arguments.

// "%02d:%04.1f" of the whole minutes and the remaining seconds: 62.04 → "01:02.0". A time that is
// not finite counts as 0.
QString formatTime(double seconds);
// "<start>–<end>  <title>  <note>  <percent> %" and "  [noise]" for a flag judged noise.
QString line(const MixIssue& issue);
// The header line, then one line per flag by start (equal starts keep their order).
QString plainText(const QList<MixIssue>& issues, const std::optional<QString>& sourceName,
                  std::optional<double> durationSeconds);
// The flags shown: the noise filter first, then the selected flag always, then hidden kinds and
// (with likelyOnly) confidence below 0.7 dropped; list order kept.
QList<MixIssue> filter(const QList<MixIssue>& issues, bool likelyOnly, MixNoiseFilter noise,
                       const QSet<MixIssueKind>& hiddenKinds, const std::optional<QUuid>& selected);
// The flags by start, equal starts in list order.
QList<MixIssue> sortedByStart(QList<MixIssue> issues);

// The JSON export: every flag with its noise judgement.
struct Document {
    std::optional<QString> source;
    std::optional<double> durationSeconds;
    QDateTime exportedAt; // written in UTC, whole seconds, "Z"
    QList<MixIssue> flags;

    // Keys in ascending order at every level; flags by start.
    nlohmann::json toJson() const;
    // The pretty-printed UTF-8 text of toJson().
    QByteArray encoded() const;
    // Needs "exportedAt" and "flags"; throws nlohmann::json::exception on a malformed document.
    static Document fromJson(const nlohmann::json& object);
};

} // namespace morrowdale::MixIssueReport
