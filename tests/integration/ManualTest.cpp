// The manual pages and --help list the same options, with the same
// arguments, for both programs.

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/Process.h"

namespace {

using Options = std::set<std::string>;

// "--name ARG" or "--name" from a line that starts with the option.
std::string Option(const std::string& line) {
  static const std::regex kOption("^(--[a-z][a-z-]*)(?:[ =]+([A-Z][A-Z_]*))?");
  std::smatch match;
  if (!std::regex_search(line, match, kOption)) return {};
  return match[2].matched ? match[1].str() + " " + match[2].str() : match[1].str();
}

// The indented lines under "options:" up to the next blank line.
Options FromHelp(const std::string& help) {
  Options options;
  std::istringstream in(help);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "options:") {
      inside = true;
    } else if (inside && line.empty()) {
      break;
    } else if (inside && line.rfind("  --", 0) == 0) {
      options.insert(Option(line.substr(2)));
    }
  }
  return options;
}

// The tagged paragraphs of the OPTIONS section: the line after each .TP.
Options FromManual(const std::string& roff) {
  Options options;
  std::istringstream in(roff);
  bool inside = false;
  bool tag = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH", 0) == 0) {
      inside = line == ".SH OPTIONS";
      continue;
    }
    if (!inside) continue;
    if (tag) {
      // ".BI \-\-config " FILE"" -> "--config FILE"
      std::string text = std::regex_replace(line, std::regex(R"(\\-)"), "-");
      text = std::regex_replace(text, std::regex(R"(^\.B[IR]? |")"), "");
      options.insert(Option(text));
    }
    tag = line == ".TP";
  }
  return options;
}

TEST(ManualTest, TheManualPagesListTheOptionsOfHelp) {
  const std::pair<const char*, const char*> programs[] = {{"intercomd", "docs/man/intercomd.8"},
                                                          {"intercomctl", "docs/man/intercomctl.1"}};
  for (const auto& [program, page] : programs) {
    SCOPED_TRACE(program);
    auto help = testing_support::Run({std::string(INTERCOM_BINARY_DIR) + "/bin/" + program, "--help"});
    ASSERT_EQ(help.status, 0);
    const Options fromHelp = FromHelp(help.out);
    EXPECT_GE(fromHelp.size(), 2u) << help.out;
    EXPECT_EQ(FromManual(testing_support::ReadFile(std::string(INTERCOM_SOURCE_DIR) + "/" + page)), fromHelp);
  }
}

}  // namespace
