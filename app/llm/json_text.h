#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace morrowdale::jsontext {

// JSON as the providers send and hand on: compact, object keys in ascending order, and every "/"
// inside a string written as "\/" (the vendors' own clients write it so; every reader accepts
// it). Text that is not valid UTF-8 is replaced, never thrown on.
QByteArray write(const nlohmann::json& value);

// Text nested deeper than jsonnesting::kMaxDepth is refused by both parsers (outside data built
// to nest deep would overflow the stack of the code that copies and writes it).
// `bytes` parsed as JSON when the top level is an object or a list; none for anything else (a
// bare number or string at the top is refused, as the strict readers do).
std::optional<nlohmann::json> parseContainer(const QByteArray& bytes);
// `bytes` parsed as any JSON value; none when it is not JSON.
std::optional<nlohmann::json> parseValue(const QByteArray& bytes);

// The error text of a schema that is not a JSON object or list, as the reader words it.
QString containerParseError(const QByteArray& bytes);

// The JSON value under `key` when `object` is an object holding a string there.
std::optional<QString> stringAt(const nlohmann::json& object, const char* key);
// The integer under `key`; 0 when missing or not an integer.
int64_t countAt(const nlohmann::json& object, const char* key);

// `bytes` as UTF-8 when they are valid UTF-8, none otherwise.
std::optional<QString> decodeUTF8(const QByteArray& bytes);

// The first `count` user-perceived characters (grapheme clusters) of `text`.
QString firstCharacters(const QString& text, int count);

// `text` when it has at most `count` user-perceived characters; else its start, cut after the
// last whole word that fits (a word longer than half the room is cut where the room ends) and
// ended with "…", within `count` characters in all. For sentences a person reads.
QString shortened(const QString& text, int count);

// A double as the shortest text that reads back as the same value, always with a fractional part
// or an exponent: 2 → "2.0", 0.05 → "0.05", 0.00001 → "1e-05".
QString shortestDouble(double value);

} // namespace morrowdale::jsontext
