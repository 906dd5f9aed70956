#pragma once
// The reader of an application/x-www-form-urlencoded body, fed as it
// arrives, in pieces cut anywhere. Only the fields the caller reads are
// decoded and kept, the first occurrence of each name: a dialplan request
// carries some 180 fields, of which a dozen are read.

#include <cstddef>
#include <string>
#include <string_view>

#include "fsconfig/IConfigurationDocuments.h"

namespace qv_videointercom {

class FormReader {
 public:
  // Whether a field of this (decoded) name is kept.
  using Wanted = bool (*)(std::string_view name);

  // A name longer than |maxName| bytes as sent makes the form malformed.
  FormReader(Wanted wanted, std::size_t maxName) : wanted_(wanted), max_name_(maxName) {}

  // Reads the next piece into |fields|. False once the form is malformed;
  // nothing more is read then.
  bool Feed(std::string_view piece, FormFields& fields);
  // The body has ended: the field under way is complete.
  void Finish(FormFields& fields);

  // '+' is a space, "%XX" the byte XX; a '%' without two hex digits stays.
  static std::string Decode(std::string_view text);

 private:
  enum class State { kName, kValue, kSkip, kMalformed };
  // |name| as sent, whole; may be a view of name_.
  void EndName(std::string_view name, bool withValue, FormFields& fields);

  Wanted wanted_;
  std::size_t max_name_;
  State state_ = State::kName;
  std::string name_;   // as sent until its end, then decoded while its value is kept
  std::string value_;  // as sent, of a field kept
};

}  // namespace qv_videointercom
