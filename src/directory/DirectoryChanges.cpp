#include "directory/DirectoryChanges.h"

#include <atomic>

namespace qv_videointercom {
namespace {

// One count for the process: a second agent (tests) only makes copies of
// the first go out of date sooner.
std::atomic<std::uint64_t> g_changes{0};

}  // namespace

void DirectoryChanges::Note() noexcept {
  g_changes.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t DirectoryChanges::Count() noexcept {
  return g_changes.load(std::memory_order_acquire);
}

}  // namespace qv_videointercom
