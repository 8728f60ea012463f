/*
 * Converts between the lines of the control port and JSON values, without keeping any state. A
 * received line is tested raw by looksLikeHttp or parsed by parseRequestObject; successReply and
 * errorReply build the answers that serializeReply turns into text. Bad input and unwritable
 * replies show in the return value, not as JSON exceptions.
 */
#include "control/control_wire.h"

#include "base/json_nesting.h"

#include <cctype>

namespace morrowdale::control_wire {

namespace {

bool isTokenChar(char c) {
    // Bytes from a peer can be negative as char, which the cctype functions do not accept; hence
    // the cast here and in startsWithNoCase.
    return std::isupper(static_cast<unsigned char>(c)) != 0;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

} // namespace

std::optional<nlohmann::json> parseRequestObject(std::string_view line) {
    if (jsonnesting::nestsDeeperThan(line, kMaxNestingDepth)) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt; // also the parser's "discarded" value
    return value;
}

bool looksLikeHttp(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (startsWithNoCase(line, "host:")) return true;
    // METHOD SP target SP HTTP/1.x
    size_t i = 0;
    while (i < line.size() && isTokenChar(line[i])) ++i;
    // In "POST /x HTTP/1.1" the method ends at index 4 and the target at 7, and the rest starts
    // with "HTTP/". A JSON object starts with "{", so i stays 0 and the line is turned down here.
    if (i == 0 || i >= line.size() || line[i] != ' ') return false;
    const size_t targetEnd = line.find(' ', i + 1);
    if (targetEnd == std::string_view::npos || targetEnd == i + 1) return false;
    return line.substr(targetEnd + 1).starts_with("HTTP/");
}

nlohmann::json successReply(const nlohmann::json& id, nlohmann::json result) {
    return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

nlohmann::json errorReply(const nlohmann::json& id, int code, std::string_view message) {
    return {{"error", {{"code", code}, {"message", std::string(message)}}},
            {"id", id},
            {"jsonrpc", "2.0"}};
}

std::string serializeReply(const nlohmann::json& reply) {
    std::string text;
    try {
        // nlohmann's objects keep their keys sorted, so the dump is sorted at every level.
        text = reply.dump();
    } catch (const nlohmann::json::exception&) {
        return std::string(kNotSerialisableReply);
    }
    // Outside strings JSON has no "/", so every one belongs to a string.
    std::string escaped;
    // Leaves room for sixteen slashes; more of them only make the string grow.
    escaped.reserve(text.size() + 16);
    for (const char c : text) {
        // "a/b" goes out as "a\/b", which a JSON parser reads back as the same text.
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

} // namespace morrowdale::control_wire
