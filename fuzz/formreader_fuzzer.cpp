// The streaming reader of form bodies against a plain reading of the whole
// body (split at "&", then at the first "=", each part decoded). The first
// byte says where the rest is cut into two pieces; however it is cut, the
// reader keeps the same fields as the plain reading, or finds a name too
// long exactly when the plain reading does.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "fsconfig/FormReader.h"

namespace {

using qv_videointercom::FormFields;
using qv_videointercom::FormNames;
using qv_videointercom::FormReader;

constexpr std::size_t kMaxName = 16;

// Short names, and some that are only ever sent encoded or that start as
// another ends.
const FormNames& Wanted() {
  static const FormNames kNames({"a", "b", "ab", "a b", "%", "&", "=", "+", "\xff", std::string(1, '\0')});
  return kNames;
}

// Null when a name is too long.
bool PlainReading(std::string_view body, FormFields& fields) {
  while (true) {
    const std::size_t amp = body.find('&');
    const std::string_view field = body.substr(0, amp);
    const std::size_t equals = field.find('=');
    const std::string_view name = field.substr(0, equals);
    if (name.size() > kMaxName) return false;
    const std::string decoded = FormReader::Decode(name);
    if (Wanted().Contains(decoded)) {
      fields.emplace(decoded, equals == std::string_view::npos
                                  ? std::string()
                                  : FormReader::Decode(field.substr(equals + 1)));
    }
    if (amp == std::string_view::npos) return true;
    body.remove_prefix(amp + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = data[0] % (body.size() + 1);

  FormFields expected;
  const bool wellFormed = PlainReading(body, expected);

  FormReader reader(Wanted(), kMaxName);
  FormFields fields;
  const bool read = reader.Feed(body.substr(0, cut), fields) && reader.Feed(body.substr(cut), fields);
  reader.Finish(fields);
  if (read != wellFormed) fuzzing::Fail(read ? "a name too long was read" : "a form was taken for malformed");
  if (read && fields != expected) fuzzing::Fail("the fields differ from the plain reading");
  return 0;
}
