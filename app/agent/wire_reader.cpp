/*
 * Turns JSON values into checked C++ values and throws a WireFailure at the first mismatch. Each
 * step down into an object or array makes a new Reader with a longer path, and that path ends up
 * in the failure. A Reader only refers to its JSON value, so the document must outlive it.
 */
#include "agent/wire_reader.h"

#include <cmath>
#include <limits>

namespace morrowdale {

QString WireFailure::description() const {
    const QString where = path.isEmpty() ? u"the top level"_qs : path;
    switch (kind) {
    case Kind::wrongType:
        return u"wrong type at "_qs + where + u" (expected "_qs + detail + u")"_qs;
    case Kind::valueNull:
        return u"null at "_qs + where + u" (expected "_qs + detail + u")"_qs;
    case Kind::missingKey:
        return u"missing key '"_qs + detail + u"' at "_qs + where;
    case Kind::corrupted:
        return u"corrupted data at "_qs + where + u": "_qs + detail;
    }
    return {};
}

namespace wire {

namespace {
// The top level has an empty path, so its keys get no leading dot: "decision", then
// "decision.kind".
QString joined(const QString& path, const char* key) {
    return path.isEmpty() ? QString::fromUtf8(key) : path + u"."_qs + QString::fromUtf8(key);
}
} // namespace

Reader Reader::at(const char* key) const {
    requireObject();
    const auto it = value_.find(key);
    // The path names the object that lacks the key, and the key itself goes into the detail.
    if (it == value_.end())
        throw WireFailure{WireFailure::Kind::missingKey, path_, QString::fromUtf8(key)};
    return Reader(*it, joined(path_, key));
}

std::optional<Reader> Reader::optionalAt(const char* key) const {
    requireObject();
    const auto it = value_.find(key);
    if (it == value_.end() || it->is_null()) return std::nullopt;
    return Reader(*it, joined(path_, key));
}

// The index must be below arraySize(): past the end the JSON library throws its own exception, not
// a WireFailure.
Reader Reader::element(size_t index) const {
    requireArray();
    return Reader(value_.at(index), path_ + u"[%1]"_qs.arg(index));
}

void Reader::requireObject() const {
    if (!value_.is_object()) wrongType("object");
}

void Reader::requireArray() const {
    if (!value_.is_array()) wrongType("array");
}

size_t Reader::arraySize() const {
    requireArray();
    return value_.size();
}

size_t Reader::arraySize(size_t most) const {
    const size_t size = arraySize();
    if (size > most) corrupted(u"%1 entries, more than the %2 allowed"_qs.arg(size).arg(most));
    return size;
}

QString Reader::string() const {
    if (!value_.is_string()) wrongType("string");
    const std::string& text = value_.get_ref<const std::string&>();
    // Measured before the conversion, so an oversized text is never copied into a QString.
    if (text.size() > kMaxTextBytes)
        corrupted(
            u"a text of %1 bytes, more than the %2 allowed"_qs.arg(text.size()).arg(kMaxTextBytes));
    return QString::fromStdString(text);
}

double Reader::number() const {
    if (!value_.is_number()) wrongType("number");
    return value_.get<double>();
}

// Accepts 3 and 3.0 but refuses 3.5. The library counts unsigned numbers as integers too, hence
// the double test.
int64_t Reader::integer() const {
    if (value_.is_number_integer() && !value_.is_number_unsigned()) return value_.get<int64_t>();
    if (value_.is_number_unsigned()) {
        const uint64_t u = value_.get<uint64_t>();
        // A larger value would turn negative in the cast.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) wrongType("integer");
        return static_cast<int64_t>(u);
    }
    if (value_.is_number_float()) {
        const double d = value_.get<double>();
        // 2^63 itself does not fit: the upper test is strict.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return static_cast<int64_t>(d);
    }
    wrongType("integer");
}

void Reader::corrupted(const QString& description) const {
    throw WireFailure{WireFailure::Kind::corrupted, path_, description};
}

void Reader::wrongType(const char* expected) const {
    // Null is told apart here, so every typed read reports it the same way.
    if (value_.is_null())
        throw WireFailure{WireFailure::Kind::valueNull, path_, QString::fromUtf8(expected)};
    throw WireFailure{WireFailure::Kind::wrongType, path_, QString::fromUtf8(expected)};
}

} // namespace wire
} // namespace morrowdale
