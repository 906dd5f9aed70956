#pragma once

namespace intercomd {

// The allocator's settings for a small, long-running host: call first in
// main, before any thread starts.
void TuneAllocator();

// Hands the pages the allocator holds free back to the system, after a
// transient peak: start-up (the world, the restored state), each look at
// the state.
void ReturnFreeMemory();

}  // namespace intercomd
