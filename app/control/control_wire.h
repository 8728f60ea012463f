#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morrowdale::control_wire {

// The wire format of the control port: one JSON object per line in, one compact JSON object
// with sorted keys per line out. Pure functions, safe on any thread; the server and the fuzzer
// share them.

// Deeper JSON than this is refused as unparsable before the parser sees it, so a line of
// brackets can neither exhaust the stack nor the memory of the value tree.
inline constexpr int kMaxNestingDepth = 64;

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kNotSerialisable = -32603;
inline constexpr std::string_view kParseErrorMessage =
    "Parse error: expected a JSON object per line";
inline constexpr std::string_view kInvalidRequestMessage = "Invalid request: 'method' missing";
// Sent byte for byte (keys unsorted, id null) when a reply cannot be written as JSON.
inline constexpr std::string_view kNotSerialisableReply =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"result not serialisable"}})";

// The line as a JSON object, or none when it is not valid JSON (bad syntax, invalid UTF-8,
// nesting deeper than kMaxNestingDepth) or its top level is not an object.
std::optional<nlohmann::json> parseRequestObject(std::string_view line);

// True for an HTTP request line ("POST /x HTTP/1.1") or a "Host:" header: a browser tricked
// into posting to the port sends these first, and the connection is closed on them.
bool looksLikeHttp(std::string_view line);

nlohmann::json successReply(const nlohmann::json& id, nlohmann::json result);
nlohmann::json errorReply(const nlohmann::json& id, int code, std::string_view message);

// Compact, keys sorted at every level, "/" written as "\/"; the fixed -32603 text when the
// value cannot be written (a text that is not UTF-8). No line feed.
std::string serializeReply(const nlohmann::json& reply);

} // namespace morrowdale::control_wire
