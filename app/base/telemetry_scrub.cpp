#include "base/telemetry.h"

#include <QRegularExpression>

namespace morrowdale::Telemetry {

namespace {

// A name in quotes that holds a "/" or a ".": quotes that open after a letter are apostrophes
// ("Ann's mixes"), not quotes.
const QRegularExpression& quotedName() {
    static const QRegularExpression quoted(
        uR"re("[^"\n]*[/.][^"\n]*"|(?<![\p{L}\p{N}])'[^'\n]*[/.][^'\n]*'(?![\p{L}\p{N}])|“[^”\n]*”)re"_qs);
    return quoted;
}

// Where a path begins: a "/" with the name just before it when the path is relative
// ("Mixes/set.wav", "~/x", "../x").
const QRegularExpression& pathStart() {
    static const QRegularExpression start(uR"re([^\s"“”<>]*/)re"_qs);
    return start;
}

// The end of a file name's extension: a dot, a letter, up to five more letters or digits, then
// a break.
const QRegularExpression& extensionEnd() {
    static const QRegularExpression extension(
        uR"re(\.[A-Za-z][A-Za-z0-9]{0,5}(?=$|[\s"'“”,;:()\[\]{}<>]))re"_qs);
    return extension;
}

// Where the clause a path stands in ends: ": ", a colon at the end, a double quote, the line's
// end. A path runs across blanks, parentheses, apostrophes, commas and semicolons, which names
// hold ("Jane (2024)", "Ann's mixes", "set; draft").
qsizetype clauseEnd(const QString& text, qsizetype from) {
    qsizetype at = from;
    for (; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c == u'\n' || c == u'"' || c == u'“' || c == u'”') break;
        if (c == u':' && (at + 1 == text.size() || text[at + 1].isSpace())) break;
    }
    return at;
}

// `text` with every path replaced by "<path>", whole: to the end of the last file name with an
// extension in its clause, else to the end of the clause (without the blanks and the full stop
// that end a sentence). Words of prose taken with it are the price of never letting a part of a
// name through.
QString withoutPaths(const QString& text) {
    QString out;
    qsizetype at = 0;
    for (;;) {
        const QRegularExpressionMatch start = pathStart().match(text, at);
        if (!start.hasMatch()) break;
        const qsizetype begin = start.capturedStart();
        const qsizetype clause = clauseEnd(text, begin);
        const QString span = text.mid(begin, clause - begin);
        qsizetype end = -1;
        auto extensions = extensionEnd().globalMatch(span);
        while (extensions.hasNext()) end = begin + extensions.next().capturedEnd();
        if (end < 0) {
            end = clause;
            while (end > begin + 1 && (text[end - 1].isSpace() || text[end - 1] == u'.')) --end;
        }
        out += QStringView(text).mid(at, begin - at);
        out += u"<path>"_qs;
        at = std::max(end, start.capturedEnd());
    }
    out += QStringView(text).mid(at);
    return out;
}

} // namespace

QString scrubbed(const QString& text) {
    // Quoted names first, then whole paths, then bare file names and tokens long enough to be
    // keys.
    // A bare file name, with the capitalised, numbered or bracketed words before it that may be
    // part of it ("Jane (2024) Doe Tape 3.wav").
    static const QRegularExpression fileName(
        uR"re((?:[A-Z0-9(\[][^\s"“”/:<>]*[ \t]+)*[^\s"“”/:<>]+\.[A-Za-z][A-Za-z0-9]{0,5}\b)re"_qs);
    // A key is a long run of letters and digits; a long word without a digit (a tool id such as
    // "apply_loudness_normalize") is no secret.
    static const QRegularExpression keyLike(
        uR"re((?<![A-Za-z0-9_\-])(?=[A-Za-z_\-]*[0-9])[A-Za-z0-9_\-]{24,})re"_qs);
    QString out = text;
    out.replace(quotedName(), u"<name>"_qs);
    out = withoutPaths(out);
    out.replace(fileName, u"<file>"_qs);
    out.replace(keyLike, u"<redacted>"_qs);
    return out;
}

} // namespace morrowdale::Telemetry
