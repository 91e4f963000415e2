#pragma once

namespace velmora {

// A search reads hundreds of thousands of messages, each through buffers of a few to a few hundred kilobytes.
// With the allocator's defaults, memory freed at the top of a heap goes back to the system and large buffers are
// mapped afresh for each message, so that the same memory is faulted in again and again, and every fault costs
// far more than the copy into it (very much so in virtual machines). These settings keep what the program freed
// for its next buffers and ask for huge pages where the heaps grow.
//
// Called once, first thing in main, before any other thread runs.
void tuneHeapForLargeRuns();

// Asks for huge pages in the heap the calling thread allocates from (a worker's own heap). Costs one read of the
// process's memory map; does nothing where the system offers no huge pages.
void adviseHugePagesForThisThread();

} // namespace velmora
