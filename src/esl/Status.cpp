/*
 * Turns each Status into the fixed upper-case name that the agent's log texts use.
 */
#include "esl/Status.h"

namespace esl {

const char* StatusText(Status status) {
  switch (status) {
    case Status::Success:
      return "SUCCESS";
    case Status::Fail:
      return "FAIL";
    case Status::Break:
      return "BREAK";
    case Status::Disconnected:
      return "DISCONNECTED";
    case Status::GenErr:
      return "GENERR";
  }
  // Reached only by a value cast in from outside the five enumerators.
  return "UNKNOWN";
}

}  // namespace esl
