#pragma once

namespace quillbarrow {

// The number of cores this process may run on (its CPU affinity, so a process pinned to two
// cores of a larger machine sees two), at least 1. Routines that split work over threads size
// their worker count by it.
unsigned availableCores();

} // namespace quillbarrow
