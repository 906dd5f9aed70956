/*
 * Interprets one script line at a time against an EslServer. RunLine trims the line, splits off
 * the verb at the first blank or tab, and dispatches to the matching server call, writing a status
 * or error text into |message|. Numeric arguments go through ParseMs whatever their unit, and the
 * text of raw and api-reply goes through Unescape. The runner keeps no state between lines besides
 * the server, the base folder for relative event paths and the sleeper.
 */
#include "fsemu/ScriptRunner.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fsemu {
namespace {

std::string Trim(const std::string& text) {
  // Only space, tab, CR and LF are trimmed; an all-blank string becomes empty.
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

bool ParseMs(const std::string& text, int* ms) {
  // Allows at most nine digits and no sign, so the value always fits an int (999999999 at most)
  // and is never negative; "", "-5" and "1.5" are rejected.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *ms = std::atoi(text.c_str());
  return true;
}

std::string Sent(const char* what, int clients) {
  return std::string(what) + " sent to " + std::to_string(clients) + " client(s)";
}

}  // namespace

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone trailing backslash is copied as is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    switch (next) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
        out += '\\';
        break;
      // An unknown escape keeps both characters, so "\x" stays "\x".
      default:
        out += '\\';
        out += next;
    }
  }
  return out;
}

ScriptRunner::ScriptRunner(EslServer& server, std::string baseDir, Sleeper sleeper)
    : server_(server), base_dir_(std::move(baseDir)), sleeper_(std::move(sleeper)) {}

ScriptRunner::Outcome ScriptRunner::RunLine(const std::string& rawLine, std::string* message) {
  message->clear();
  const std::string line = Trim(rawLine);
  // A line whose first character after trimming is '#' is a comment.
  if (line.empty() || line[0] == '#') return Outcome::Continue;
  const size_t blank = line.find_first_of(" \t");
  const std::string verb = line.substr(0, blank);
  // The argument is trimmed, so "sleep   250 " parses as verb "sleep" with argument "250".
  const std::string arg = blank == std::string::npos ? "" : Trim(line.substr(blank));
  auto error = [&](const std::string& text) {
    *message = text;
    return Outcome::Error;
  };

  if (verb == "sleep") {
    int ms = 0;
    if (!ParseMs(arg, &ms)) return error("sleep needs milliseconds");
    // A sleeper that returns false ends the run as Quit, not Error.
    return sleeper_(ms) ? Outcome::Continue : Outcome::Quit;
  }
  if (verb == "wait-client") {
    // Default wait when no argument is given.
    int ms = 10000;
    if (!arg.empty() && !ParseMs(arg, &ms)) return error("wait-client takes milliseconds");
    if (!server_.WaitForClient(ms))
      return error("no client authenticated within " + std::to_string(ms) + " ms");
    *message = "client authenticated";
    return Outcome::Continue;
  }
  if (verb == "event") {
    if (arg.empty()) return error("event needs a file");
    // An absolute path, or any path when the base folder is empty, is used unchanged; otherwise
    // "a.json" with base "/s" becomes "/s/a.json".
    const std::string path = arg[0] == '/' || base_dir_.empty() ? arg : base_dir_ + "/" + arg;
    std::ifstream file(path, std::ios::binary);
    if (!file) return error("cannot read " + path);
    std::stringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    // A capture starts with its message block; the JSON follows the empty line.
    if (text.rfind("Content-", 0) == 0) {
      const size_t end = text.find("\n\n");
      if (end == std::string::npos) return error("capture without a header block: " + path);
      text = text.substr(end + 2);
    }
    // A negative count means the server rejected the text as JSON.
    const int clients = server_.EmitJson(text);
    if (clients < 0) return error("not a JSON event: " + path);
    *message = Sent("event", clients);
    return Outcome::Continue;
  }
  if (verb == "json") {
    const int clients = server_.EmitJson(arg);
    if (clients < 0) return error("not a JSON event");
    *message = Sent("event", clients);
    return Outcome::Continue;
  }
  if (verb == "raw") {
    *message = Sent("raw bytes", server_.EmitRaw(Unescape(arg)));
    return Outcome::Continue;
  }
  if (verb == "api-reply") {
    const size_t equals = arg.find(" = ");
    if (equals == std::string::npos) return error("api-reply needs PREFIX = BODY");
    server_.SetApiReply(Trim(arg.substr(0, equals)), Unescape(arg.substr(equals + 3)));
    *message = "api reply set";
    return Outcome::Continue;
  }
  if (verb == "drop") {
    *message = "dropped " + std::to_string(server_.DropClients()) + " client(s)";
    return Outcome::Continue;
  }
  if (verb == "drop-on-api") {
    // "drop-on-api N [TIMES]"
    const size_t gap = arg.find_first_of(" \t");
    int nth = 0;
    int times = 1;
    // With no gap the whole argument is the count. "drop-on-api 3 2" sets nth 3 and times 2, and a
    // count of 0 disarms.
    if (!ParseMs(arg.substr(0, gap), &nth) ||
        (gap != std::string::npos && !ParseMs(Trim(arg.substr(gap)), &times)))
      return error("drop-on-api needs a count and, optionally, how many times");
    server_.DropOnApiCommand(static_cast<size_t>(nth), static_cast<size_t>(times));
    *message = nth == 0 ? "api drops disarmed"
                        : "dropping the connection on api command " + std::to_string(nth) + ", " +
                              std::to_string(times) + " time(s)";
    return Outcome::Continue;
  }
  if (verb == "shutdown") {
    int linger = 0;
    if (!arg.empty() && !ParseMs(arg, &linger)) return error("shutdown takes a linger in milliseconds");
    *message = "shut down " + std::to_string(server_.EmitShutdown(linger)) + " client(s)";
    return Outcome::Continue;
  }
  if (verb == "reply-delay") {
    // "reply-delay VERB MS|never [COUNT]"
    std::istringstream words(arg);
    std::string name, delay, count;
    words >> name >> delay >> count;
    int ms = 0;
    int times = 0;
    // "never" maps to kNever. An unparsable delay clears the name, so the single check below
    // catches both a missing verb and a bad delay.
    if (delay == "never")
      ms = EslServer::kNever;
    else if (!ParseMs(delay, &ms))
      name.clear();
    if (name.empty() || (!count.empty() && !ParseMs(count, &times)))
      return error("reply-delay needs a verb, milliseconds or never, and optionally a count");
    // Without a count, every reply to the verb is delayed.
    server_.SetReplyDelay(name, ms, count.empty() ? EslServer::kEvery : static_cast<size_t>(times));
    *message = "replies to " + name + " delayed";
    return Outcome::Continue;
  }
  if (verb == "malformed") {
    *message = Sent("a malformed message", server_.EmitMalformed());
    return Outcome::Continue;
  }
  if (verb == "oversized") {
    int bytes = 0;
    if (!ParseMs(arg, &bytes)) return error("oversized needs a size in bytes");
    *message = Sent("an oversized event", server_.EmitOversized(static_cast<size_t>(bytes)));
    return Outcome::Continue;
  }
  if (verb == "channels") {
    int count = 0;
    if (!ParseMs(arg, &count)) return error("channels needs a count");
    *message = Sent("channel creations", server_.EmitChannelCreates(static_cast<size_t>(count)));
    return Outcome::Continue;
  }
  if (verb == "refuse") {
    // Accepts only the exact words "on" and "off", after trimming.
    if (arg != "on" && arg != "off") return error("refuse takes on or off");
    server_.SetRefuseConnections(arg == "on");
    *message = arg == "on" ? "refusing new clients" : "accepting new clients";
    return Outcome::Continue;
  }
  if (verb == "quit") return Outcome::Quit;
  // Any verb not matched above is an Error rather than a Quit, so the caller can go on with the
  // next line.
  return error("unknown command: " + verb);
}

}  // namespace fsemu
