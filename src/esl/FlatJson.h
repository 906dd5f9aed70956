#pragma once
// A one-pass reader for the flat JSON objects of event-json messages: member
// names mapped to strings, numbers, booleans, null or arrays of those. It
// keeps the members in the order of the text and allocates nothing for a
// member without escapes.
// Anything else (nested objects, malformed text) is declined, and the caller
// falls back to a general JSON parser.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace esl {

struct FlatJsonMember {
  std::string name;
  std::string text;  // the scalar's text; array items joined as "ARRAY::a|:b"
};

// False when |json| is not a flat object this reader accepts.
bool ParseFlatJsonObject(std::string_view json, std::vector<FlatJsonMember>* members);

// The same reading without a list: each member is handed to |take| as it is
// read, as views valid only during the call (of the JSON itself, or of the
// reader's own unescaped copy). On a failure the members handed over so far
// stay handed over.
using MemberSink = std::function<void(std::string_view name, std::string_view text)>;
bool ReadFlatJsonObject(std::string_view json, const MemberSink& take);

}  // namespace esl
