/*
 * Turns a failed command's kind and text into the message and number of its JSON-RPC error.
 */
#include "control/control_error.h"

namespace morrowdale {

QString ControlError::description() const {
    switch (kind) {
    case Kind::unknownCommand:
        return u"Unknown command '"_qs + payload + u"'. Call describe for the list."_qs;
    case Kind::badParams:
        return u"Bad parameters: "_qs + payload;
    case Kind::notReady:
    case Kind::failed:
        return payload;
    case Kind::timeout:
        return u"Timed out waiting for "_qs + payload;
    }
    return payload;
}

int ControlError::code() const {
    switch (kind) {
    case Kind::unknownCommand:
        return -32601;
    case Kind::badParams:
        return -32602;
    // notReady, failed and timeout share this number, so a client can tell them apart only by the
    // message.
    default:
        return -32000;
    }
}

} // namespace morrowdale
