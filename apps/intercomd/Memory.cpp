#include "Memory.h"

#include <malloc.h>

namespace intercomd {

// Measured with bench/footprint/run and bench/http/run (x86-64, 20,000
// lookups; docs/footprint.md): without both settings Private_Dirty rose from
// 2.97 to 4.99 MB at 200 endpoints and from 5.38 to 6.45 MB at 1,000, for
// about 14% less CPU per directory lookup (82 -> 71 ms per 1,000; dialplan
// lookups within the noise, 170 -> 195). One arena alone kept 3.98 MB at
// 200. The CPU they cost before was mostly the form parser's 32 KiB buffer
// crossing the threshold on every request; that buffer is 2 KiB now.
void TuneAllocator() {
  // One arena: glibc otherwise gives each busy thread its own, and every
  // arena keeps the peak it once needed (at 1,000 endpoints resident memory
  // rose by a megabyte before it settled). The pool's threads hardly
  // contend: small blocks come from each thread's cache without the lock.
  mallopt(M_ARENA_MAX, 1);
  // Large blocks (big answers, the state's text) are mapped and unmapped on
  // their own rather than left as holes between long-lived blocks. A fixed
  // threshold also stops glibc raising it after the first large free. 40 KiB,
  // not 32: every XML document past its first few hundred bytes takes a
  // 32 KiB page (plus a header) from libpugixml, and at 32 KiB each answer's
  // document was an mmap, a munmap and page faults (1.2 of each per directory
  // lookup). Measured at 40 KiB: CPU per 1,000 lookups 101-115 -> 75-125 ms
  // (sequential lookups, a loaded machine). The state's pages then come
  // from the heap, and one run kept a 2 MB hole from start to end (4.91
  // against 2.96 MB at 200 endpoints): the daemon trims after each look at
  // the state (Daemon::RunUntil), after which Private_Dirty was 2.82-3.19 /
  // 5.23 MB at 200 / 1,000 endpoints against 2.96 / 5.32 before.
  mallopt(M_MMAP_THRESHOLD, 40 * 1024);
}

void ReturnFreeMemory() {
  malloc_trim(0);
}

}  // namespace intercomd
