#pragma once
// Hands out device ids upwards from a start value and never twice.

#include <atomic>

#include "kestrin/Api.h"

namespace qv_videointercom {

class IdCounter {
 public:
  // The first id handed out is |start| + 1; |last| is the highest allowed.
  IdCounter(qv::ID::Device start, qv::ID::Device last);

  // 0 when the range is used up.
  qv::ID::Device Next();
  // Makes sure no later id is at or below |id| (ids past |last| are ignored).
  void RaiseTo(qv::ID::Device id);
  qv::ID::Device Current() const { return value_.load(); }

 private:
  const qv::ID::Device last_;
  std::atomic<qv::ID::Device> value_;
};

}  // namespace qv_videointercom
