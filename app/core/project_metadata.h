#pragma once

#include "agent/agent_values.h"
#include "agent/persisted_plan.h"
#include "base/result.h"
#include "base/track_metadata.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace morrowdale {

// The JSON block of a project file: all of the working state except the audio. Each record is a
// small serialisable copy of an application type that keeps only what a project needs; its JSON
// keys are its field names. The parts that belong to the agent (history entries, the set
// overview, the steps' wire form) and the mix-check flags travel in their owners' JSON forms and
// are kept here as those JSON values, checked only for their outer shape, so a file written by a
// later build with a richer agent opens unchanged.
//
// Writing leaves out absent optional fields (never null) and fails on a number that is not
// finite. Reading is strict: a required key that is missing, or a value of the wrong type
// anywhere, fails the whole record; an optional key that is missing or null reads as absent;
// unknown keys are ignored; no default is filled in. Plain values, safe on any thread.

struct PersistedGoal {
    QString target; // "broadcast", "club", "streaming" or "custom" as written; any text as read
    std::optional<double> targetLUFS;
    std::optional<QString> notes;
    bool operator==(const PersistedGoal&) const = default;
};

struct PersistedSelection {
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    bool operator==(const PersistedSelection&) const = default;
};

struct PersistedViewport {
    int64_t startFrame = 0;
    double framesPerPixel = 1.0;
    bool operator==(const PersistedViewport&) const = default;
};

struct PersistedMixCheck {
    nlohmann::json flags = nlohmann::json::array(); // flag objects in the mix check's JSON form
    bool current = false;                           // the flags were found on the audio as saved
    bool operator==(const PersistedMixCheck&) const = default;
};

struct ProjectMetadata {
    double savedAt = 0.0; // seconds since 2001-01-01 00:00:00 UTC
    std::optional<QString> sourceFilename;
    PersistedGoal goal;
    int64_t editCursorFrame = 0;
    std::optional<PersistedSelection> selection;
    PersistedViewport viewport;
    std::optional<nlohmann::json> history;     // an array of the agent's history entries
    std::optional<nlohmann::json> setOverview; // the Track Overview in the agent's JSON form
    std::optional<PersistedPlan> plan;
    std::optional<PersistedMixCheck> mixCheck;
    std::optional<TrackMetadata> trackTags;
    bool operator==(const ProjectMetadata&) const = default;
};

// The record as compact JSON text in declaration order; a failure when a number is not finite.
Result<QByteArray, Failure> encodeProjectMetadata(const ProjectMetadata& metadata);
// The record from JSON text; a failure with the parser's or the checker's text. The readers'
// exceptions end here.
Result<ProjectMetadata, Failure> decodeProjectMetadata(QByteArrayView json);

// Seconds since 2001-01-01 00:00:00 UTC, the project files' time base.
double projectTimeNow();

} // namespace morrowdale
