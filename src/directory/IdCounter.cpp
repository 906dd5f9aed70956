/*
 * Hands out ids from an atomic counter with compare-and-swap loops, so concurrent callers never
 * receive the same id.
 */
#include "directory/IdCounter.h"

namespace qv_videointercom {

IdCounter::IdCounter(qv::ID::Device start, qv::ID::Device last) : last_(last), value_(start) {}

qv::ID::Device IdCounter::Next() {
  qv::ID::Device current = value_.load();
  do {
    // A failed exchange reloads |current|, so the limit is checked again on every retry.
    if (current >= last_) return 0;
  } while (!value_.compare_exchange_weak(current, current + 1));
  return current + 1;
}

void IdCounter::RaiseTo(qv::ID::Device id) {
  if (id > last_) return;
  qv::ID::Device current = value_.load();
  // Only raises: an |id| at or below the current value leaves it unchanged.
  while (current < id && !value_.compare_exchange_weak(current, id)) {
  }
}

}  // namespace qv_videointercom
