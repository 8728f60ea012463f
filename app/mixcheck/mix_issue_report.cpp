/*
 * Turns a list of flags into text or JSON and reads the JSON back. The plain report and the JSON
 * both pass through sortedByStart, so they list flags in the same order, while filter leaves the
 * caller's order alone. toJson and fromJson are counterparts: a key renamed in one has to be
 * renamed in the other.
 */
#include "mixcheck/mix_issue_report.h"

#include "base/clock_text.h"
#include "base/int64_cast.h"

#include <algorithm>
#include <cmath>

namespace morrowdale::MixIssueReport {

namespace {
// Compared with a strict less-than in filter, so a confidence of exactly 0.7 still counts as
// likely.
constexpr double kLikelyConfidence = 0.7;
const QString kEmDash = u" \u2014 "_qs;
} // namespace

QString formatTime(double seconds) {
    return clockText(seconds, 1);
}

QString line(const MixIssue& issue) {
    QString text = formatTime(issue.start) + u"\u2013"_qs + formatTime(issue.end) + u"  "_qs +
                   mixIssueKindTitle(issue.kind) + u"  "_qs + issue.note + u"  "_qs +
                   QString::number(roundedInt64(issue.confidence * 100.0)) + u" %"_qs;
    if (issue.noise) text += u"  [noise]"_qs;
    return text;
}

QList<MixIssue> sortedByStart(QList<MixIssue> issues) {
    // The list came in by value, so sorting it leaves the caller's list as it was. The comparison
    // has to stay a strict less-than, because std::stable_sort requires that equal elements
    // compare false both ways.
    std::stable_sort(issues.begin(), issues.end(),
                     [](const MixIssue& a, const MixIssue& b) { return a.start < b.start; });
    return issues;
}

QString plainText(const QList<MixIssue>& issues, const std::optional<QString>& sourceName,
                  std::optional<double> durationSeconds) {
    const auto noise =
        std::count_if(issues.begin(), issues.end(), [](const MixIssue& i) { return i.noise; });
    // Noise flags leave the count but not the lines: five flags with two judged noise give "3
    // flags, 2 marked noise" and still five lines below.
    const auto open = issues.size() - noise;
    QString text = u"Morrowdale mix check"_qs;
    if (sourceName) text += kEmDash + *sourceName;
    if (durationSeconds) text += kEmDash + formatTime(*durationSeconds);
    text += kEmDash + QString::number(open) + (open == 1 ? u" flag"_qs : u" flags"_qs);
    if (noise > 0) text += u", "_qs + QString::number(noise) + u" marked noise"_qs;
    text += u'\n';
    for (const MixIssue& issue : sortedByStart(issues)) text += line(issue) + u'\n';
    return text;
}

QList<MixIssue> filter(const QList<MixIssue>& issues, bool likelyOnly, MixNoiseFilter noise,
                       const QSet<MixIssueKind>& hiddenKinds,
                       const std::optional<QUuid>& selected) {
    QList<MixIssue> shown;
    for (const MixIssue& issue : issues) {
        if (noise == MixNoiseFilter::open && issue.noise) continue;
        if (noise == MixNoiseFilter::noiseOnly && !issue.noise) continue;
        const bool isSelected = selected && issue.id == *selected;
        // Selection overrides only the two tests in this block. The noise tests above have already
        // run, so a selected flag judged noise still drops out of the open list.
        if (!isSelected) {
            if (hiddenKinds.contains(issue.kind)) continue;
            if (likelyOnly && issue.confidence < kLikelyConfidence) continue;
        }
        shown.append(issue);
    }
    return shown;
}

nlohmann::json Document::toJson() const {
    nlohmann::json flagsJson = nlohmann::json::array();
    for (const MixIssue& issue : sortedByStart(flags)) flagsJson.push_back(issue.toJson());
    // toUTC has to come before toString: the "Z" is a quoted literal in the pattern and would be
    // printed after a local time just as well.
    nlohmann::json object{
        {"exportedAt", exportedAt.toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_qs).toStdString()},
        {"flags", std::move(flagsJson)}};
    // An unset value leaves its key out instead of writing null. fromJson tests only whether the
    // key is there, and get<std::string>() throws on null.
    if (source) object["source"] = source->toStdString();
    if (durationSeconds) object["durationSeconds"] = *durationSeconds;
    return object;
}

QByteArray Document::encoded() const {
    return QByteArray::fromStdString(toJson().dump(2));
}

Document Document::fromJson(const nlohmann::json& object) {
    Document document;
    const auto stamp = QString::fromStdString(object.at("exportedAt").get<std::string>());
    document.exportedAt = QDateTime::fromString(stamp, Qt::ISODate);
    // QDateTime::fromString reports a bad date by returning an invalid value. Throwing here gives
    // that case the same exception family as a missing key or a wrong type.
    if (!document.exportedAt.isValid())
        throw nlohmann::json::other_error::create(501, "exportedAt is not a date", &object);
    for (const auto& flag : object.at("flags")) document.flags.append(MixIssue::fromJson(flag));
    if (object.contains("source"))
        document.source = QString::fromStdString(object.at("source").get<std::string>());
    if (object.contains("durationSeconds"))
        document.durationSeconds = object.at("durationSeconds").get<double>();
    return document;
}

} // namespace morrowdale::MixIssueReport
