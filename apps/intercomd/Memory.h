#pragma once

namespace intercomd {

// The allocator's settings for a small, long-running host: call first in
// main, before any thread starts.
void TuneAllocator();

// Hands the pages the allocator holds free back to the system, after the
// transient peak of start-up (the world, the restored state).
void ReturnFreeMemory();

}  // namespace intercomd
