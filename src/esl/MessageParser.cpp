/*
 * Splits the event socket's byte stream into messages. Feed appends bytes, Next reads complete
 * header lines, and after a blank line it waits for Content-Length bytes of body. pos_ marks where
 * the unconsumed data starts and scan_ the next unread line, and Compact drops consumed bytes. Any
 * error is sticky: Fail empties the buffer, and Feed and Next do nothing until Reset.
 */
#include "esl/MessageParser.h"

#include <utility>

namespace esl {
namespace {

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::string Message::HeaderOr(const std::string& name, const std::string& fallback) const {
  const std::string* value = Header(name);
  return value ? *value : fallback;
}

const char* MessageParser::ErrorText(Error error) {
  switch (error) {
    case Error::None:
      return "no error";
    case Error::HeaderTooLarge:
      return "header block too large";
    case Error::BadHeaderLine:
      return "malformed header line";
    case Error::BadContentLength:
      return "malformed Content-Length";
    case Error::BodyTooLarge:
      return "Content-Length above the limit";
  }
  return "unknown error";
}

void MessageParser::Feed(const char* data, size_t size) {
  // Bytes arriving after an error are discarded, not queued for after Reset.
  if (error_ != Error::None || size == 0) return;
  buffer_.append(data, size);
}

void MessageParser::Reset() {
  buffer_.clear();
  pos_ = 0;
  scan_ = 0;
  state_ = State::Headers;
  body_length_ = 0;
  pending_ = Message();
  block_started_ = false;
  error_ = Error::None;
}

MessageParser::Result MessageParser::Fail(Error error) {
  error_ = error;
  buffer_.clear();
  // Releases the memory of an oversized buffer, not just its contents.
  buffer_.shrink_to_fit();
  pos_ = scan_ = 0;
  state_ = State::Headers;
  pending_ = Message();
  return Result::Error;
}

MessageParser::Result MessageParser::Next(Message* out) {
  if (error_ != Error::None) return Result::Error;
  while (state_ == State::Headers) {
    const size_t newline = buffer_.find('\n', scan_);
    if (newline == std::string::npos) {
      // With no complete line yet, the block read so far plus the partial line already counts
      // toward the limit. This stops an endless line from buffering without bound.
      if (buffer_.size() - pos_ > limits_.max_header_bytes) return Fail(Error::HeaderTooLarge);
      Compact();
      return Result::NeedMore;
    }
    // Counts from the block start through this newline, so earlier lines of the same block count
    // too.
    if (newline + 1 - pos_ > limits_.max_header_bytes) return Fail(Error::HeaderTooLarge);
    size_t lineEnd = newline;
    if (lineEnd > scan_ && buffer_[lineEnd - 1] == '\r') --lineEnd;
    std::string line = buffer_.substr(scan_, lineEnd - scan_);
    scan_ = newline + 1;
    if (!line.empty()) {
      const Error error = HeaderLine(std::move(line));
      if (error != Error::None) return Fail(error);
      continue;
    }
    pos_ = scan_;  // blank lines before a block carry nothing
    // A blank line before any header line ends nothing, so stray blank lines between messages
    // never give empty messages.
    if (!block_started_) continue;
    const Error error = StartBody();
    if (error != Error::None) return Fail(error);
  }
  // The body must be fully buffered first. The state stays Body, so the next call resumes here.
  if (buffer_.size() - pos_ < body_length_) {
    Compact();
    return Result::NeedMore;
  }
  pending_.body = buffer_.substr(pos_, body_length_);
  pos_ += body_length_;
  // The next header scan starts right after this body.
  scan_ = pos_;
  state_ = State::Headers;
  block_started_ = false;
  body_length_ = 0;
  *out = std::move(pending_);
  pending_ = Message();
  Compact();
  return Result::Message;
}

MessageParser::Error MessageParser::HeaderLine(std::string line) {
  const bool first = !block_started_;
  block_started_ = true;
  // In Commands mode the first line of a block is the command itself and is not checked for a
  // colon.
  if (first && mode_ == Mode::Commands) {
    pending_.command = std::move(line);
    return Error::None;
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return Error::BadHeaderLine;
  std::string name = Trim(line.substr(0, colon));
  if (name.empty()) return Error::BadHeaderLine;
  // Name and value lose surrounding spaces and tabs, so "Content-Length:  12 " yields "12".
  pending_.headers.emplace_back(std::move(name), Trim(line.substr(colon + 1)));
  return Error::None;
}

// With max_body_bytes 1000, "1001" fails at its fourth digit. An empty value or any non-digit,
// including a sign, gives BadContentLength.
MessageParser::Error MessageParser::StartBody() {
  body_length_ = 0;
  state_ = State::Body;
  const std::string* text = pending_.Header("Content-Length");
  if (!text) return Error::None;
  if (text->empty()) return Error::BadContentLength;
  size_t length = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return Error::BadContentLength;
    length = length * 10 + static_cast<size_t>(c - '0');
    // Checked per digit, so the value never overflows.
    if (length > limits_.max_body_bytes) return Error::BodyTooLarge;
  }
  body_length_ = length;
  return Error::None;
}

void MessageParser::Compact() {
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = scan_ = 0;
  } else if (pos_ > 64 * 1024 && pos_ > buffer_.size() / 2) {
    buffer_.erase(0, pos_);
    scan_ -= pos_;
    pos_ = 0;
  }
}

}  // namespace esl
