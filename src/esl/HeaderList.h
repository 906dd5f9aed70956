#pragma once
// Ordered "Name: value" headers with case-insensitive names, as the event
// socket uses them: the framing Message's, and an Event's when copied out.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace esl {

using Header = std::pair<std::string, std::string>;
using HeaderList = std::vector<Header>;

bool HeaderNameEquals(std::string_view a, std::string_view b);

// First header of that name, or null.
const std::string* FindHeader(const HeaderList& headers, std::string_view name);

}  // namespace esl
