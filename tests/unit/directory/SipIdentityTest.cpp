/*
 * Tests the SIP identity helpers and IdCounter. The helpers covered are the digest HA1 hash,
 * generated mobile passwords, the address of record and SIP user built from an email, the check
 * that a user part is plain, local keys and the device id range check. Each test calls a helper
 * directly with fixed inputs and compares the exact result. The password tests are the exception:
 * they draw random passwords and check length, alphabet and letter frequencies instead of fixed
 * values.
 */
#include "directory/SipIdentity.h"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "directory/IdCounter.h"

namespace qv_videointercom {
namespace {

// The arguments go user, realm, password in that order, so these expected digests also pin down
// the argument order.
TEST(directory_Ha1, MatchesTheDigestAuthenticationExample) {
  // The HA1 of the worked example of RFC 2617, section 3.5.
  EXPECT_EQ(ComputeHa1("Mufasa", "testrealm@host.com", "Circle Of Life"), "939e7578ed9e3c518a452acee763bce9");
  // md5sum of "panel1:10.0.0.1:s3cret".
  EXPECT_EQ(ComputeHa1("panel1", "10.0.0.1", "s3cret"), "56fc412594ed48a802287549cd13d348");
}

TEST(directory_MobilePassword, FifteenCharactersOfTheAlphabet) {
  const std::string alphabet = kMobilePasswordAlphabet;
  // The size is checked first because the uniformity test below divides by it to get its mean.
  ASSERT_EQ(alphabet.size(), 65u);
  const std::string password = GenerateMobilePassword();
  ASSERT_EQ(password.size(), 15u);
  for (char c : password) EXPECT_NE(alphabet.find(c), std::string::npos) << c;
  // Two draws that differ show the password is not a constant.
  EXPECT_NE(GenerateMobilePassword(), password);
}

// Drawing a byte modulo 65 makes the first 61 letters a third likelier than
// the last four; every letter must come up about equally often.
TEST(directory_MobilePassword, LettersAreUniform) {
  const std::string alphabet = kMobilePasswordAlphabet;
  std::map<char, int> counts;
  // 8000 passwords of 15 letters give 120000 letters over 65 letters, a mean near 1846, so the
  // band is about 1625 to 2068. Under the bias above, each of the last four would come up about
  // 120000 × 3/256 ≈ 1406 times, which falls below the band.
  const int passwords = 8000;
  for (int i = 0; i < passwords; ++i) {
    for (char c : GenerateMobilePassword()) ++counts[c];
  }
  const double mean = passwords * 15.0 / alphabet.size();
  for (char c : alphabet) {
    EXPECT_GT(counts[c], mean * 0.88) << c;
    EXPECT_LT(counts[c], mean * 1.12) << c;
  }
}

TEST(directory_MobileAddressOfRecord, FoldsTheEmailIntoTheUser) {
  // Only the first '@' is folded into a dot. For "a@b@c" the rest stays as it is and one more '@'
  // joins the host.
  EXPECT_EQ(MobileAddressOfRecord("ann@example.com", "10.0.0.1"), "ann.example.com@10.0.0.1");
  EXPECT_EQ(MobileAddressOfRecord("a@b@c", "p"), "a.b@c@p");
  // An empty email gives an empty address, not "@host".
  EXPECT_EQ(MobileAddressOfRecord("", "10.0.0.1"), "");
}

TEST(directory_PlainSipUser, OnlyCharactersThatReshapeNothing) {
  // Letters, digits and the marks shown here are accepted.
  for (const char* plain : {"ann.example.com", "Ann-B_2.x", "a+tag.example.com", "x!~*&=y", "1001"}) {
    EXPECT_TRUE(IsPlainSipUser(plain)) << plain;
  }
  // Rejected inputs are the empty text, spaces and quotes, separators such as '@', ';', ':', ',',
  // '/' and '|', a percent escape, brackets, a backslash, and bytes outside ASCII such as the
  // UTF-8 'é'.
  for (const char* hostile : {"", "mob${system(id)}", "a|b", "a,b", "c:_:d", "d\"e", "e'f", "a b", "a@b",
                              "a;b", "a/b", "a%41", "a(b)", "a<b>", "a\\b", "caf\xc3\xa9"}) {
    EXPECT_FALSE(IsPlainSipUser(hostile)) << hostile;
  }
  // MobileSipUser gives the user part that MobileAddressOfRecord puts before its '@', without the
  // host.
  EXPECT_EQ(MobileSipUser("ann@example.com"), "ann.example.com");
}

TEST(directory_LocalKey, OnlyForExactlyOneAt) {
  // A key is moved to the local host only when it has exactly one '@', and the part before it is
  // kept even when empty. Any other key maps to the empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"ann@remote", "ann@10.0.0.1"}, {"ann", ""}, {"a@b@c", ""}, {"@host", "@10.0.0.1"}, {"", ""}};
  for (const auto& [key, local] : cases) EXPECT_EQ(LocalKey(key, "10.0.0.1"), local) << key;
}

TEST(directory_ToDeviceId, OutOfRangeIsNoDevice) {
  // Values outside 1..4294967295 become 0, so 0 doubles as "no device".
  EXPECT_EQ(ToDeviceId(-1), 0u);
  EXPECT_EQ(ToDeviceId(0), 0u);
  EXPECT_EQ(ToDeviceId(101001), 101001u);
  EXPECT_EQ(ToDeviceId(4294967295LL), 4294967295u);
  EXPECT_EQ(ToDeviceId(4294967296LL), 0u);
}

TEST(directory_IdCounter, NeverHandsOutAnIdTwiceOrPastItsRange) {
  // With bounds 100 and 103, the first id is 101 and the upper bound is the last id handed out.
  IdCounter ids(100, 103);
  EXPECT_EQ(ids.Next(), 101u);
  ids.RaiseTo(99);  // lower: no effect
  EXPECT_EQ(ids.Next(), 102u);
  ids.RaiseTo(500);  // past the range: ignored
  EXPECT_EQ(ids.Next(), 103u);
  // Once 103 has been handed out, Next returns 0 and Current stays at the last id given.
  EXPECT_EQ(ids.Next(), 0u);
  EXPECT_EQ(ids.Current(), 103u);
}

}  // namespace
}  // namespace qv_videointercom
