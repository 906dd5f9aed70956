#pragma once
// Framing of the event socket stream, without any socket: fed bytes as they
// arrive, it yields whole messages. A message is a block of "Name: value"
// lines ended by an empty line (LF or CRLF), then exactly Content-Length
// bytes of body when that header is present. The parser never trusts the
// peer: header blocks and bodies have caps, and a bad length is an error
// before anything is allocated for it.

#include <cstddef>
#include <string>

#include "esl/HeaderList.h"

namespace esl {

struct Message {
  // The first line of a client command ("api status"); empty for messages
  // parsed in Mode::Messages.
  std::string command;
  HeaderList headers;  // values as received, not decoded
  std::string body;

  const std::string* Header(const std::string& name) const { return FindHeader(headers, name); }
  std::string HeaderOr(const std::string& name, const std::string& fallback = "") const;
};

class MessageParser {
 public:
  // Messages: what a server sends. Commands: what a client sends, where the
  // first line of each block is the command itself.
  enum class Mode { Messages, Commands };
  enum class Result { NeedMore, Message, Error };
  enum class Error { None, HeaderTooLarge, BadHeaderLine, BadContentLength, BodyTooLarge };

  struct Limits {
    size_t max_header_bytes = 64 * 1024;
    size_t max_body_bytes = 16 * 1024 * 1024;
  };

  explicit MessageParser(Mode mode = Mode::Messages) : MessageParser(mode, Limits()) {}
  MessageParser(Mode mode, Limits limits) : mode_(mode), limits_(limits) {}

  // Appends received bytes. Callers feed only after Next() asked for more, so
  // the buffer stays within one header block, one body and one read.
  void Feed(const char* data, size_t size);
  void Feed(const std::string& data) { Feed(data.data(), data.size()); }

  // Takes the next whole message out of the buffer. After Error every call
  // returns Error until Reset().
  Result Next(Message* out);

  Error LastError() const { return error_; }
  static const char* ErrorText(Error error);

  // Bytes received but not yet returned in a message.
  size_t Buffered() const { return buffer_.size() - pos_; }
  // True between messages: nothing of a next message has arrived yet.
  bool Idle() const { return state_ == State::Headers && Buffered() == 0; }

  void Reset();

 private:
  enum class State { Headers, Body };

  Result Fail(Error error);
  Error HeaderLine(std::string line);
  Error StartBody();
  void Compact();

  Mode mode_;
  Limits limits_;
  std::string buffer_;
  size_t pos_ = 0;   // start of the unconsumed bytes
  size_t scan_ = 0;  // start of the first header line not yet parsed
  State state_ = State::Headers;
  size_t body_length_ = 0;
  Message pending_;
  bool block_started_ = false;
  Error error_ = Error::None;
};

}  // namespace esl
