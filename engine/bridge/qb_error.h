#pragma once

#include "model/expected.h"

#include <string>
#include <utility>

namespace quillbarrow {

inline constexpr const char* kHostErrorDomain = kEngineErrorDomain;

// Error codes of the bridge: the engine's (expected.h). 3, 5 and 7 are not used.
enum QBErrorCode : int {
    kQBExportFailed = static_cast<int>(ErrorCode::exportFailed),
    kQBDecodeFailed = static_cast<int>(ErrorCode::decodeFailed),
    kQBToolFailed = static_cast<int>(ErrorCode::toolFailed),
    kQBUnknownCheckpoint = static_cast<int>(ErrorCode::unknownCheckpoint),
    kQBInvalidArgument = static_cast<int>(ErrorCode::invalidArgument),
};

} // namespace quillbarrow

// A bridge failure: the engine's error (domain, code and the one-line message the user sees
// unchanged), under the bridge's name.
using QBError = quillbarrow::Error;

// What a bridge method that can fail answers: its value, or the error that prevented it; the
// engine's own Expected. Read like std::optional (test it, then take the value); `error()` only
// after a failure.
template <typename T> using QBResult = quillbarrow::Expected<T>;

namespace quillbarrow {

// A failure of the bridge with its code and the message the user sees.
inline QBError hostFailure(int code, std::string message) {
    return QBError{kHostErrorDomain, code, std::move(message)};
}

} // namespace quillbarrow
