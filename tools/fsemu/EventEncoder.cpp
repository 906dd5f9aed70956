/*
 * Turns an event's ordered header list and optional body into the plain, XML or JSON text a client
 * subscribed in. EncodeEvent picks the encoder by format, and FrameEvent wraps its result in the
 * Content-Length/Content-Type block that precedes each event. In JSON, a value starting "ARRAY::"
 * becomes an array split on "|:". Plain values are URL-encoded, and a body brings its own
 * Content-Length.
 */
#include "fsemu/EventEncoder.h"

#include <cstdio>

#include "esl/UrlCodec.h"

namespace fsemu {
namespace {

constexpr const char kArrayPrefix[] = "ARRAY::";

bool IsArray(const std::string& value) {
  return value.rfind(kArrayPrefix, 0) == 0;
}

std::string JsonValue(const std::string& value) {
  if (!IsArray(value)) return JsonQuote(value);
  std::string out = "[";
  // sizeof counts the terminating NUL, so this is 7 and skips just the prefix: "ARRAY::a|:b" gives
  // ["a","b"], and "ARRAY::" alone gives [""].
  size_t start = sizeof(kArrayPrefix) - 1;
  while (true) {
    const size_t separator = value.find("|:", start);
    out += JsonQuote(
        value.substr(start, separator == std::string::npos ? std::string::npos : separator - start));
    if (separator == std::string::npos) break;
    out += ',';
    start = separator + 2;
  }
  return out + "]";
}

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string EncodeJson(const esl::HeaderList& headers, const std::string& body) {
  std::string out = "{";
  bool first = true;
  for (const auto& header : headers) {
    if (!first) out += ',';
    first = false;
    out += JsonQuote(header.first) + ":" + JsonValue(header.second);
  }
  // An empty body adds no "_body" member, so an empty body and no body encode alike.
  if (!body.empty()) {
    if (!first) out += ',';
    out += "\"_body\":" + JsonQuote(body);
  }
  return out + "}";
}

std::string EncodePlain(const esl::HeaderList& headers, const std::string& body) {
  std::string out;
  for (const auto& header : headers) {
    // With a body, any supplied Content-Length is skipped so the one computed from body.size() is
    // the only one. Without a body, a supplied Content-Length is kept.
    if (!body.empty() && esl::HeaderNameEquals(header.first, "Content-Length")) continue;
    out += header.first + ": " + esl::UrlEncode(header.second) + "\n";
  }
  if (!body.empty())
    out += "Content-Length: " + std::to_string(body.size()) + "\n\n" + body;
  else
    out += "\n";
  return out;
}

std::string EncodeXml(const esl::HeaderList& headers, const std::string& body) {
  std::string out = "<event>\n  <headers>\n";
  for (const auto& header : headers) {
    // Header names become element names as they are; only values and the body are escaped.
    out += "    <" + header.first + ">" + XmlEscape(header.second) + "</" + header.first + ">\n";
  }
  out += "  </headers>\n";
  if (!body.empty()) out += "  <body>" + XmlEscape(body) + "</body>\n";
  return out + "</event>";
}

std::string EncodeEvent(esl::EventFormat format, const esl::HeaderList& headers, const std::string& body) {
  switch (format) {
    case esl::EventFormat::Plain:
      return EncodePlain(headers, body);
    case esl::EventFormat::Xml:
      return EncodeXml(headers, body);
    case esl::EventFormat::Json:
      // Any format value outside the three cases also ends up encoded as JSON.
      break;
  }
  return EncodeJson(headers, body);
}

std::string FrameEvent(esl::EventFormat format, const std::string& payload) {
  // The length counts payload bytes: a 42-byte payload gets "Content-Length: 42", then the
  // Content-Type line and a blank line.
  return "Content-Length: " + std::to_string(payload.size()) + "\nContent-Type: text/event-" +
         esl::EventFormatName(format) + "\n\n" + payload;
}

}  // namespace fsemu
