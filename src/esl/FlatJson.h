#pragma once
// A one-pass reader for the flat JSON objects of event-json messages: member
// names mapped to strings, numbers, booleans, null or arrays of those. It
// keeps the members in the order of the text and allocates only the result.
// Anything else (nested objects, malformed text) is declined, and the caller
// falls back to a general JSON parser.

#include <string>
#include <utility>
#include <vector>

namespace esl {

struct FlatJsonMember {
  std::string name;
  std::string text;  // the scalar's text; array items joined as "ARRAY::a|:b"
};

// False when |json| is not a flat object this reader accepts.
bool ParseFlatJsonObject(const std::string& json, std::vector<FlatJsonMember>* members);

}  // namespace esl
