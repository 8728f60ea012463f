#pragma once

#include "agent/wire_failure.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace morrowdale::wire {

// The longest text a wire value may hold, in UTF-8 bytes: far above any explanation a model
// writes, far below what would stall the window laying it out.
inline constexpr size_t kMaxTextBytes = 64 * 1024;

// Strict readers over one JSON value at a known path, for the agent's wire formats: a required key
// must be present, not null and of its type; an optional key may be absent or null; unknown keys
// are ignored. Each throws the WireFailure of the first problem; callers catch it once at the top.
class Reader {
  public:
    Reader(const nlohmann::json& value, QString path) : value_(value), path_(std::move(path)) {}

    const nlohmann::json& value() const { return value_; }
    const QString& path() const { return path_; }

    // The reader of the member `key`; fails with missingKey when it is absent. A null member fails
    // (valueNull, with the expected type) when it is read as a value.
    Reader at(const char* key) const;
    std::optional<Reader> optionalAt(const char* key) const;
    // The reader of element `index` of an array.
    Reader element(size_t index) const;

    void requireObject() const;
    void requireArray() const;
    size_t arraySize() const;
    // The size of an array that may hold at most `most` elements; a longer one is corrupted.
    size_t arraySize(size_t most) const;

    QString string() const;  // at most kMaxTextBytes; a longer text is corrupted
    double number() const;   // any finite JSON number (integers included)
    int64_t integer() const; // no fractional part, within the signed 64-bit range

    [[noreturn]] void corrupted(const QString& description) const;

  private:
    [[noreturn]] void wrongType(const char* expected) const;
    const nlohmann::json& value_;
    QString path_;
};

// A value at the top of a document.
inline Reader top(const nlohmann::json& value) {
    return Reader(value, QString());
}

} // namespace morrowdale::wire
