#pragma once

#include <QByteArray>
#include <QString>

namespace morrowdale {

// The one thread that writes the two log files. Callers queue a text and return at once; the
// thread appends the texts in queue order, so lines from one thread keep their order and lines
// from different threads appear in the order they were queued. Each file is opened once (owner
// only, appending, in the private temporary folder) and kept open. A write that fails reopens
// the file and tries once more; if that fails too the text is dropped, and what the file already
// holds is never touched. When the private folder is refused, nothing is written and the reason
// goes to the system log once. Safe on any thread; the writer lives as long as the process and
// writes out what is still queued when the process exits normally.
namespace LogFileWriter {

enum class File { app, llm };

// Where each file is (inside the private temporary folder).
QString path(File file);

// Queues `text` (UTF-8). With `withTimestamp` the writer puts "[<UTC time>] " before it, read when
// the text is written, and a line feed after it; without, a line feed is added only when the
// text does not already end in one.
void append(File file, QByteArray text, bool withTimestamp);

// Waits until every text queued before the call has been written or dropped. Never call it
// from the writer itself.
void flush();

} // namespace LogFileWriter

} // namespace morrowdale
