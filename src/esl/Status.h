#pragma once
// Result codes of the event socket client; the numbering is part of the
// agent's log texts, so it never changes.

namespace esl {

enum class Status : int {
  Success = 0,
  Fail = 1,
  Break = 2,  // time-out: nothing arrived in time
  Disconnected = 3,
  GenErr = 4,  // bad argument: nothing was sent
};

// "SUCCESS", "FAIL", "BREAK", "DISCONNECTED", "GENERR"; "UNKNOWN" otherwise.
const char* StatusText(Status status);

}  // namespace esl
