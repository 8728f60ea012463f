#pragma once

#include <QString>

namespace morrowdale {

// Why a control command failed. Every case carries one text; `description` is the reply's
// "message" and `code` its JSON-RPC error code, so handlers only choose the case and the text.
struct ControlError {
    enum class Kind { unknownCommand, badParams, notReady, failed, timeout };

    Kind kind = Kind::failed;
    QString payload;

    static ControlError unknownCommand(QString name) { return {Kind::unknownCommand, name}; }
    static ControlError badParams(QString what) { return {Kind::badParams, what}; }
    static ControlError notReady(QString message) { return {Kind::notReady, message}; }
    static ControlError failed(QString message) { return {Kind::failed, message}; }
    static ControlError timeout(QString waitedFor) { return {Kind::timeout, waitedFor}; }

    // "Unknown command 'x'. Call describe for the list.", "Bad parameters: …", the payload
    // unchanged for notReady and failed, "Timed out waiting for …".
    QString description() const;
    // -32601, -32602, or -32000 for the other cases.
    int code() const;

    bool operator==(const ControlError&) const = default;
};

} // namespace morrowdale
