#pragma once

namespace morrowdale {

// Turns SIGTERM, SIGINT and SIGHUP into the application's normal quit: the handler only writes
// the signal's number into a socket pair (async-signal-safe), and the event loop reads it and
// exits with 128 + the number, so the quit path runs as on any other quit (the running tools'
// groups are ended, the objects torn down in order). The first signal puts the default handling
// back: a second one ends the process at once, should the quit itself hang. Call once, after
// the application object exists; GUI thread.
void installQuitOnSignals();

} // namespace morrowdale
