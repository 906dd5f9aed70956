#include "fsconfig/FormReader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using qv_videointercom::FormFields;
using qv_videointercom::FormNames;
using qv_videointercom::FormReader;

const FormNames kWanted({"section", "user", "a b", "variable_sip_to_user"});

constexpr std::size_t kMaxName = 32;

// |body| read in one piece, and cut at every place into two.
void ExpectRead(const std::string& body, const FormFields& expected) {
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    FormReader reader(kWanted, kMaxName);
    FormFields fields;
    EXPECT_TRUE(reader.Feed(std::string_view(body).substr(0, cut), fields));
    EXPECT_TRUE(reader.Feed(std::string_view(body).substr(cut), fields));
    reader.Finish(fields);
    EXPECT_EQ(fields, expected);
  }
}

TEST(FormReaderTest, KeepsTheFirstOfTheFieldsWantedDecoded) {
  struct Case {
    const char* name;
    std::string body;
    FormFields fields;
  };
  const Case cases[] = {
      {"plain", "section=directory&user=1001&domain=x", {{"section", "directory"}, {"user", "1001"}}},
      {"the first of a repeated name",
       "user=a&user=b&section=s&section=t",
       {{"user", "a"}, {"section", "s"}}},
      {"percent and plus",
       "user=J%C3%B6rg+M%2B%25&section=%zz%4",
       {{"user", "J\xC3\xB6rg M+%"}, {"section", "%zz%4"}}},
      {"a name sent encoded", "sec%74ion=d&a+b=1&a%20b=2", {{"section", "d"}, {"a b", "1"}}},
      {"a name alone", "section&user=&x", {{"section", ""}, {"user", ""}}},
      {"empty names and fields", "&&=v&section==x&", {{"section", "=x"}}},
      {"a value with the other separators", "user=a=b%26c", {{"user", "a=b&c"}}},
      {"unwanted names are skipped",
       "variable_sip_from_user=x&variable_sip_to_user=1002",
       {{"variable_sip_to_user", "1002"}}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRead(c.body, c.fields);
  }
}

// A name longer than the reader holds makes the form malformed for good,
// wherever it is cut; one as long as it holds is read.
TEST(FormReaderTest, ANameTooLongIsMalformed) {
  const std::string longest(kMaxName, 'n');
  ExpectRead(longest + "=v&user=u", {{"user", "u"}});

  const std::string body = longest + "n=v&user=u";
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    FormReader reader(kWanted, kMaxName);
    FormFields fields;
    const bool first = reader.Feed(std::string_view(body).substr(0, cut), fields);
    EXPECT_FALSE(first && reader.Feed(std::string_view(body).substr(cut), fields)) << cut;
    EXPECT_FALSE(reader.Feed("user=u", fields));
    reader.Finish(fields);
    EXPECT_TRUE(fields.empty());
  }
}

}  // namespace
