#pragma once

#include <QString>

namespace morrowdale {

// The capture hook of automated runs: while "QUILLBARROW_CAPTURE_OPEN_URL" is set (any value),
// a link or the terminal is not opened; `line` and a line feed are appended to the file the
// variable names instead (created when it cannot be opened). Returns whether the hook took the
// line; write failures are ignored.
bool captureInsteadOfOpening(const QString& line);

// The terminal to start: "$TERMINAL" when it names a program, else "x-terminal-emulator". The
// value is used as one program name, never split or handed to a shell.
QString terminalProgram();

} // namespace morrowdale
