#pragma once
// intercomd's local control socket, as both sides speak it: a UNIX stream
// socket; a client writes one request, shuts down its side, and reads the
// answer until the daemon closes.

#include <sys/un.h>

#include <cstddef>
#include <string>

namespace intercom_control {

// The largest request the daemon reads.
inline constexpr std::size_t kMaxRequest = 4 * 1024 * 1024;

// An answer is one status line, then the reply XML for "REPLY":
// "REPLY\n<xml>\n", "NOREPLY\n" or "ERROR <text>\n".
std::string ReplyAnswer(const std::string& xml);
std::string NoReplyAnswer();
std::string ErrorAnswer(const std::string& text);

struct Answer {
  enum Kind { kReply, kNoReply, kError } kind = kError;
  std::string text;  // the reply XML, or the error text
};

// False for anything but a whole answer: nothing at all (the daemon closed
// the connection or died mid-request), a cut-off reply, or garbage.
bool ParseAnswer(const std::string& text, Answer* answer);

// The tones a "dtmf" request may carry: DTMF digits 0-9, A-D, * and #.
bool IsDtmf(const std::string& tones);

// The socket address of |path|; false with |error| (when given) set when it
// is empty or too long.
bool MakeAddress(const std::string& path, sockaddr_un* address, std::string* error);
// A connected socket, or -1 with errno set.
int Connect(const std::string& path);
// Writes all of |data|; false when the peer went away.
bool WriteAll(int fd, const std::string& data);

// True when something accepts connections on |path|.
bool InUse(const std::string& path);
// False with |error| set when |path| cannot be a control socket (too long,
// or something other than a socket already there).
bool CheckPath(const std::string& path, std::string* error);

// The client side, used by intercomctl and tests. Returns false with |error|
// set when the daemon cannot be reached or gives no whole answer.
bool ControlRequest(const std::string& path, const std::string& request, Answer* answer, std::string* error);

}  // namespace intercom_control
