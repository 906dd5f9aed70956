#include "Memory.h"

#include <malloc.h>

namespace intercomd {

void TuneAllocator() {
  // One arena: glibc otherwise gives each busy thread its own, and every
  // arena keeps the peak it once needed (at 1,000 endpoints resident memory
  // rose by a megabyte before it settled). The pool's threads hardly
  // contend: small blocks come from each thread's cache without the lock.
  mallopt(M_ARENA_MAX, 1);
  // Blocks from 32 KiB up (the state's XML pages every few seconds, large
  // answers) are mapped and unmapped on their own rather than left as holes
  // between long-lived blocks. A fixed threshold also stops glibc raising
  // it after the first large free.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024);
}

void ReturnFreeMemory() {
  malloc_trim(0);
}

}  // namespace intercomd
