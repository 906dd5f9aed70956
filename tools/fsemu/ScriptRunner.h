#pragma once
// The little language that drives an EslServer by hand or from a file, one
// command a line:
//
//   # comment            ignored, as are blank lines
//   sleep MS             pause
//   wait-client [MS]     wait (default 10000 ms) for an authenticated client
//   event FILE           emit the JSON event in FILE; a capture with its
//                        "Content-Length/Content-Type" block works too.
//                        Relative paths start at the script's folder.
//   json {...}           emit the JSON event written on the line
//   raw TEXT             send TEXT as it is to every client, with the
//                        escapes \n, \r, \t and \\ (framing experiments)
//   api-reply PREFIX = BODY   answer "api PREFIX..." with BODY (escapes too)
//   drop                 close every client without notice
//   shutdown [LINGER]    SHUTDOWN event, disconnect notice and close; with
//                        LINGER ms, commands meanwhile are answered, not run
//   reply-delay VERB MS|never [COUNT]   late or missing replies to VERB
//   malformed            a message that does not parse
//   oversized BYTES      an event announcing a body of BYTES
//   channels N           N CHANNEL_CREATE events that never end
//   refuse on|off        close new clients at once, or accept them again
//   quit                 stop reading commands and end

#include <functional>
#include <string>

#include "fsemu/EslServer.h"

namespace fsemu {

class ScriptRunner {
 public:
  enum class Outcome { Continue, Quit, Error };
  // Waits |ms|; false when the wait was cut short and the run should end.
  using Sleeper = std::function<bool(int ms)>;

  ScriptRunner(EslServer& server, std::string baseDir, Sleeper sleeper);

  // Runs one line. |message| says what happened, or what is wrong with the
  // line when the outcome is Error (the run may go on after an error).
  Outcome RunLine(const std::string& line, std::string* message);

 private:
  EslServer& server_;
  std::string base_dir_;
  Sleeper sleeper_;
};

// \n, \r, \t and \\ in |text| become the characters they name.
std::string Unescape(const std::string& text);

}  // namespace fsemu
