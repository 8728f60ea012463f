#pragma once

#include "model/expected.h"

#include <string>

namespace quillbarrow {

inline constexpr const char* kHostErrorDomain = "com.quillbarrow.host";

// Error codes of the bridge: the engine's (expected.h). 3, 5 and 7 are not used.
enum QBErrorCode : int {
    kQBExportFailed = static_cast<int>(ErrorCode::exportFailed),
    kQBDecodeFailed = static_cast<int>(ErrorCode::decodeFailed),
    kQBToolFailed = static_cast<int>(ErrorCode::toolFailed),
    kQBUnknownCheckpoint = static_cast<int>(ErrorCode::unknownCheckpoint),
    kQBInvalidArgument = static_cast<int>(ErrorCode::invalidArgument),
};

} // namespace quillbarrow

// A bridge failure: domain, code and the one-line message the user sees unchanged.
struct QBError {
    std::string domain = quillbarrow::kHostErrorDomain;
    int code = 0;
    std::string message;
};

namespace quillbarrow {

// Fills *error when the caller gave a place for it; returns false so callers can
// `return failWith(error, …);` from bool methods.
inline bool failWith(QBError* error, int code, std::string message) {
    if (error) *error = QBError{kHostErrorDomain, code, std::move(message)};
    return false;
}

// The engine's error as the bridge reports it: its code and message unchanged.
inline bool failWith(QBError* error, const Error& failed) {
    return failWith(error, static_cast<int>(failed.code), failed.message);
}

} // namespace quillbarrow
