#pragma once

// How the bridge turns the host's answers into results; shared by the bridge's source files.
#include "host/host_bridge.h"

#include <utility>

namespace morrowdale::bridgeoutcome {

// The host's error, or a generic one when the host failed without giving one.
inline QBError explained(const QBError& e) {
    return e.code == 0 && e.message.empty() ? HostBridge::unexplainedFailure() : e;
}

inline Result<void> outcome(const QBResult<void>& done) {
    if (done) return {};
    return explained(done.error());
}

inline Result<ByteBlock> block(QBResult<QBData>&& data) {
    if (data) return ByteBlock(std::make_shared<const QBData>(std::move(*data)));
    return explained(data.error());
}

// The host's answer converted by `convert`, or its error.
template <typename Answer, typename Convert>
auto converted(QBResult<Answer>&& answer, Convert convert) -> Result<decltype(convert(*answer))> {
    if (!answer) return explained(answer.error());
    return convert(*answer);
}

} // namespace morrowdale::bridgeoutcome
