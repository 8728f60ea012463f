#pragma once

#include <QString>

namespace morrowdale {

// Why a JSON value of the agent's wire formats could not be read, with the path of keys from the
// top object to the failing value (array elements by index: "decision.steps[0].params").
struct WireFailure {
    enum class Kind { wrongType, valueNull, missingKey, corrupted };

    Kind kind = Kind::corrupted;
    QString path;
    QString detail; // the expected type; the missing key; the description of corrupted data

    // "wrong type at decision.kind (expected string)", "null at steps[0].toolID (expected
    // string)", "missing key 'params' at steps[0]", "corrupted data at decision.kind: unknown
    // decision kind 'Plan'".
    QString description() const;
    bool operator==(const WireFailure&) const = default;
};

} // namespace morrowdale
