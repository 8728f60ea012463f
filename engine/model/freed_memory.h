#pragma once

// What the allocator does with large blocks the engine lets go of.
//
// The engine's work is an hour of audio plus, for a while, working arrays of tens of MB on
// many threads (the mix check's detectors, an open's decode). By default the allocator raises its
// threshold for mapping a block of its own to the largest block freed, so that after the first
// such array every later one comes from the threads' heaps, and what they free there stays
// resident: on an hour's mix some hundred MB that no one uses, on top of the audio.
namespace quillbarrow {

// Has every block of 256 KiB and more mapped on its own and handed back to the system when freed,
// while the threads' heaps keep the smaller blocks' freed memory for their next blocks until
// releaseFreedMemory(). Idempotent; called by every QBHost, so any process that holds audio has
// it.
void returnLargeFreedBlocks();

// Hands the free memory of every thread's heap back to the system now: after a stage that
// used many small blocks on many threads.
void releaseFreedMemory();

} // namespace quillbarrow
