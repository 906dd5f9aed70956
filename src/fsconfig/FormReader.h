#pragma once
// The reader of an application/x-www-form-urlencoded body, fed as it
// arrives, in pieces cut anywhere. Only the fields the caller reads are
// decoded and kept, the first occurrence of each name: a dialplan request
// carries some 180 fields, of which a dozen are read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fsconfig/IConfigurationDocuments.h"

namespace qv_videointercom {

// The names of the fields a reader keeps, made once: most names of a form
// are told apart from these by their first byte or their length alone.
class FormNames {
 public:
  explicit FormNames(std::vector<std::string> names);

  // |name| decoded.
  bool Contains(std::string_view name) const;
  // Whether a name whose first byte as sent is |first| may be one of them.
  bool MayStartWith(char first) const { return may_start_[static_cast<unsigned char>(first)]; }

 private:
  std::vector<std::string> names_;
  std::array<bool, 256> may_start_{};
  std::uint64_t lengths_ = 0;  // bit n: a name of n bytes; bit 63: longer ones
};

// The value of |name|, or else of "variable_" + |name|, as a dialplan request
// carries the SIP variables; null when neither is there.
const std::string* FindVariable(const FormFields& fields, std::string_view name);

class FormReader {
 public:
  // A name longer than |maxName| bytes as sent makes the form malformed.
  // |wanted| must outlive the reader.
  FormReader(const FormNames& wanted, std::size_t maxName) : wanted_(wanted), max_name_(maxName) {}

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

  const FormNames& wanted_;
  std::size_t max_name_;
  State state_ = State::kName;
  std::string name_;   // as sent until its end, then decoded while its value is kept
  std::string value_;  // as sent, of a field kept
};

}  // namespace qv_videointercom
