/*
 * Reads and writes JSON and cuts text to length. Parsing goes through parseValue, which refuses
 * text nested too deep before building a tree; parseContainer narrows the result to objects and
 * lists, and containerParseError examines the same bytes again to say why that failed. The lookups
 * take any JSON value, so callers need not check for an object first.
 */
#include "llm/json_text.h"

#include "base/json_nesting.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace morrowdale::jsontext {

QByteArray write(const nlohmann::json& value) {
    // Bytes that are not UTF-8 are replaced, where dump would otherwise throw. Object keys come
    // out sorted, as nlohmann::json stores them in order.
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A "/" can only stand inside a string in JSON text, so every one of them is escaped.
    QByteArray out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (char c : text) {
        if (c == '/') out.append('\\');
        out.append(c);
    }
    return out;
}

std::optional<nlohmann::json> parseValue(const QByteArray& bytes) {
    if (jsonnesting::nestsDeeperThan(std::string_view(bytes.constData(), bytes.size())))
        return std::nullopt;
    // With exceptions off, bad text gives a discarded value. The text "null" is valid and gives a
    // filled optional holding null.
    auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::optional<nlohmann::json> parseContainer(const QByteArray& bytes) {
    auto parsed = parseValue(bytes);
    if (!parsed || !(parsed->is_object() || parsed->is_array())) return std::nullopt;
    return parsed;
}

QString containerParseError(const QByteArray& bytes) {
    if (jsonnesting::nestsDeeperThan(std::string_view(bytes.constData(), bytes.size())))
        return QStringLiteral("The data couldn't be read because it is nested more than %1 "
                              "levels deep.")
            .arg(jsonnesting::kMaxDepth);
    try {
        // Exceptions are left on here because the parser's own message is wanted.
        const auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end());
        if (!(parsed.is_object() || parsed.is_array()))
            return QStringLiteral("JSON text did not start with an array or object.");
        return QString();
    } catch (const nlohmann::json::exception& error) {
        return QStringLiteral("The data couldn't be read because it isn't valid JSON (%1).")
            .arg(QString::fromUtf8(error.what()));
    }
}

std::optional<QString> stringAt(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// A missing key, a fraction or a string counts as 0, so 12.0 and "12" do too.
int64_t countAt(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return 0;
    const auto found = object.find(key);
    if (found == object.end()) return 0;
    if (found->is_number_integer()) return found->get<int64_t>();
    if (found->is_number_unsigned()) {
        const uint64_t value = found->get<uint64_t>();
        return value > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(value);
    }
    return 0;
}

std::optional<QString> decodeUTF8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end an error instead of a state kept for more
    // input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The QString type forces the decoding here; with auto it would not have run when hasError is
    // asked.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QString firstCharacters(const QString& text, int count) {
    // Counting graphemes keeps a base letter and its combining accent together.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return text;
        ++seen;
        if (seen == count) return text.left(next);
    }
    return QString();
}

QString shortened(const QString& text, int count) {
    if (count < 2) return firstCharacters(text, count);
    const QString room = firstCharacters(text, count);
    if (room.size() == text.size()) return text;
    QString start = firstCharacters(text, count - 1); // room for the ellipsis
    // Cut after the last whole word when that keeps at least half the room.
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    // For "hello wonderful world" and 10, start is "hello won" (9). The word begins at 6, past 9 /
    // 2 = 4, so the result is "hello" and the ellipsis.
    words.setPosition(start.size());
    if (!words.isAtBoundary()) {
        const qsizetype wordStart = words.toPreviousBoundary();
        if (wordStart > start.size() / 2) start = text.left(wordStart);
    }
    while (!start.isEmpty() && (start.back().isSpace() || start.back().isPunct())) start.chop(1);
    return start + QChar(0x2026);
}

// Whole values keep a fraction ("1.0"); infinities and NaN come out as "null".
QString shortestDouble(double value) {
    return QString::fromStdString(nlohmann::json(value).dump());
}

} // namespace morrowdale::jsontext
