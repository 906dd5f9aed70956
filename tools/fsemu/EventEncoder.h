#pragma once
// Event texts as FreeSWITCH's event socket writes them to a subscriber, in
// each of the three formats, and the message frame around them.

#include <string>

#include "esl/EventType.h"
#include "esl/HeaderList.h"

namespace fsemu {

// A JSON object of the headers in their order, plus "_body" when |body| is
// not empty (the caller adds the Content-Length header FreeSWITCH puts in
// such events). A value in ARRAY form ("ARRAY::a|:b") becomes an array.
std::string EncodeJson(const esl::HeaderList& headers, const std::string& body);

// "Name: value" lines with URL-encoded values; then "Content-Length" and the
// body when there is one, else just the empty line.
std::string EncodePlain(const esl::HeaderList& headers, const std::string& body);

// <event><headers><Name>value</Name>...</headers><body>...</body></event>
std::string EncodeXml(const esl::HeaderList& headers, const std::string& body);

std::string EncodeEvent(esl::EventFormat format, const esl::HeaderList& headers, const std::string& body);

// "Content-Length: N", "Content-Type: text/event-<format>", an empty line and
// the payload, with nothing after it.
std::string FrameEvent(esl::EventFormat format, const std::string& payload);

// JSON string literal with the quotes, escaping what JSON requires.
std::string JsonQuote(const std::string& text);

}  // namespace fsemu
