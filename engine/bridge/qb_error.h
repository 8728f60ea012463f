#pragma once

#include <string>

namespace quillbarrow {

inline constexpr const char* kHostErrorDomain = "com.quillbarrow.host";

// Error codes of the bridge. 3, 5 and 7 are not used.
enum QBErrorCode : int {
    kQBExportFailed = 1,
    kQBDecodeFailed = 2,
    kQBToolFailed = 4,
    kQBUnknownCheckpoint = 6,
    kQBInvalidArgument = 8,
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

} // namespace quillbarrow
