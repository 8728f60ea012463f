#pragma once

// How the bridge turns the host's answers into results; shared by the bridge's source files.
#include "host/host_bridge.h"

#include <optional>
#include <utility>

namespace morrowdale::bridgeoutcome {

// Success, or the host's error (a generic one when the host failed without giving one).
inline Result<void> outcome(bool ok, const QBError& e) {
    if (ok) return {};
    return e.code == 0 && e.message.empty() ? HostBridge::unexplainedFailure() : e;
}

inline Result<ByteBlock> block(std::optional<QBData>&& data, const QBError& e) {
    if (data) return ByteBlock(std::make_shared<const QBData>(std::move(*data)));
    return outcome(false, e).error();
}

// The host's answer (a dictionary or a value) converted by `convert`, or its error.
template <typename Answer, typename Convert>
auto converted(std::optional<Answer>&& answer, const QBError& e, Convert convert)
    -> Result<decltype(convert(*answer))> {
    if (!answer) return outcome(false, e).error();
    return convert(*answer);
}

} // namespace morrowdale::bridgeoutcome
