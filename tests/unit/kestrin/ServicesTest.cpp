// Small host services: system commands, files, statsd, clock, log redaction.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "kestrin/Clock.h"
#include "kestrin/Crypto.h"
#include "kestrin/Kestrin.h"
#include "kestrin/Logging.h"
#include "kestrin/StatsdClient.h"
#include "kestrin/System.h"
#include "support/TempDir.h"

namespace {

// qv::system gives the program's exit status, and -1 when there is no program to run, as with a
// missing path or an empty line.
TEST(System, RunsWithoutAShell) {
  EXPECT_EQ(qv::system("true"), 0);
  EXPECT_EQ(qv::system("false"), 1);
  EXPECT_EQ(qv::system("/no/such/program"), -1);
  EXPECT_EQ(qv::system(""), -1);
  const testing_support::TempDir temp("system");
  std::string marker = temp.Path("injected");
  ::unlink(marker.c_str());
  // A shell would run the touch; without one it is just an argument of true.
  qv::system("true a;touch " + marker);
  EXPECT_FALSE(qv::FileX::Exists(marker));
}

TEST(System, SysmanIsTheConfiguredProgram) {
  qv::Kestrin host;
  std::vector<std::string> seen;
  // The runner records the words it would run, so no program starts during this test.
  qv::SetSystemRunner([&](const std::vector<std::string>& words) {
    seen = words;
    return 0;
  });
  host.GetConfigManager().Set("sysman", "/opt/bin/sysman-test");
  // The leading word sysman is replaced by the path configured under "sysman", and the remaining
  // words pass through unchanged.
  qv::system("sysman --host=10.0.0.2 reloadacl");
  qv::SetSystemRunner(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"/opt/bin/sysman-test", "--host=10.0.0.2", "reloadacl"}));
}

TEST(FileX, SaveAtomicWritesWithTheGivenMode) {
  const testing_support::TempDir temp("filex");
  std::string path = temp.Path("state.xml");
  // The second save over the same path must replace the content of the first.
  ASSERT_EQ(qv::FileX::SaveAtomic(path, "<a/>", 0600), 0);
  ASSERT_EQ(qv::FileX::SaveAtomic(path, "<b/>", 0600), 0);
  std::string content;
  // Load returns the number of bytes read: 4 for "<b/>".
  EXPECT_EQ(qv::FileX::Load(path, content), 4);
  EXPECT_EQ(content, "<b/>");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The 0777 mask keeps only the permission bits of st_mode.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No .tmp file may be left next to the target once a save completes.
  EXPECT_FALSE(qv::FileX::Exists(path + ".tmp"));
  EXPECT_LT(qv::FileX::Load("/no/such/file", content), 0);
  EXPECT_NE(qv::FileX::SaveAtomic("/no/such/dir/x", "x", 0600), 0);
}

TEST(Statsd, SendsSetLinesAndEventsOverUdp) {
  int server = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back for the client's
  // address.
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);

  qv::StatsdClient client("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  // false means sent. The client that cannot use its address at the end returns true.
  EXPECT_FALSE(client.Value("kestrin.agent.intercom", "csmode", "Server"));
  EXPECT_FALSE(client.Event("freeswitch.esl", "chan-answer", "{\"a\":\"b\"}"));
  // Waits up to 2 s for a single datagram and returns an empty string on timeout, so a lost packet
  // fails the comparison instead of hanging the test.
  auto receive = [&] {
    char buffer[512];
    pollfd p{server, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return std::string();
    ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  };
  EXPECT_EQ(receive(), "kestrin.agent.intercom.csmode:Server|s");
  // In _e{11,9}, 11 is the length of "chan-answer" and 9 the length of {"a":"b"}. The source is
  // sent as a tag.
  EXPECT_EQ(receive(), "_e{11,9}:chan-answer|{\"a\":\"b\"}|#source:freeswitch.esl");
  ::close(server);

  qv::StatsdClient broken("no-port-here");
  EXPECT_TRUE(broken.Value("a", "b", "c"));
}

TEST(Clock, ManualSleepersWakeOnAdvanceOrInterrupt) {
  qv::Clock clock;
  clock.SetManual(true);
  std::atomic<bool> stop{false};
  std::atomic<int> outcome{-1};
  std::thread sleeper([&] { outcome = clock.SleepFor(std::chrono::seconds(300), stop) ? 1 : 0; });
  // The sleeper must be registered before Advance runs, so that it measures its 300 s from the
  // current manual time.
  ASSERT_TRUE(clock.WaitForSleepers(1, std::chrono::seconds(5)));
  // 299 s leaves the sleeper one second short, and the next Advance reaches the full 300 s, so
  // SleepFor returns true.
  clock.Advance(std::chrono::seconds(299));
  EXPECT_EQ(outcome, -1);
  clock.Advance(std::chrono::seconds(1));
  sleeper.join();
  EXPECT_EQ(outcome, 1);

  std::thread interrupted([&] { outcome = clock.SleepFor(std::chrono::seconds(300), stop) ? 1 : 0; });
  ASSERT_TRUE(clock.WaitForSleepers(1, std::chrono::seconds(5)));
  // stop is set before Wake, so the woken sleeper sees it and returns false.
  stop = true;
  clock.Wake();
  interrupted.join();
  EXPECT_EQ(outcome, 0);
}

TEST(Redaction, SecretsLeaveTheLogLinesButTheLinesStay) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only the secret values become ****, and everything around them stays. The sip_auth_response
  // row comes out unchanged.
  const Case cases[] = {
      {"<param name=\"a1-hash\" value=\"0123abcd\"/>", "<param name=\"a1-hash\" value=\"****\"/>"},
      {"<param name=\"auth-username\" value=\"tok\"/>", "<param name=\"auth-username\" value=\"****\"/>"},
      {"<password>hunter2</password><email>a@b</email>", "<password>****</password><email>a@b</email>"},
      {"<param><name>password</name><value type=\"STRING\"><static>pw</static></value></param>",
       "<param><name>password</name><value type=\"STRING\"><static>****</static></value></param>"},
      {"user=1001&password=pw&domain=d", "user=1001&password=****&domain=d"},
      {"sip_auth_username=1001&sip_auth_response=abc", "sip_auth_username=1001&sip_auth_response=abc"},
      {"Password: x\nOther: y", "Password: ****\nOther: y"},
      {"nothing secret", "nothing secret"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::RedactSecrets(c.in), c.out) << c.in;
}

TEST(Crypto, HashesAreLowerCaseHexOfTheWholeDigest) {
  struct Case {
    const char* algorithm;
    std::string data;
    const char* hex;
  };
  // These are the well-known test vectors of MD5 and SHA-256.
  const Case cases[] = {
      {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    std::error_code error;
    EXPECT_EQ(qv::crypto::computeHash(c.algorithm, c.data.data(), c.data.size(), error), c.hex)
        << c.algorithm;
    EXPECT_FALSE(error) << c.algorithm;
  }

  std::error_code error;
  // An unknown digest name gives an empty string and sets the error code.
  EXPECT_EQ(qv::crypto::computeHash("no-such-digest", "abc", 3, error), "");
  EXPECT_TRUE(error);

  // Every nibble value, both halves of a byte, zero bytes kept.
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x12, 0x9b};
  EXPECT_EQ(qv::crypto::toHex(bytes, sizeof bytes), "000fa0ff129b");
  // A length of zero gives an empty string.
  EXPECT_EQ(qv::crypto::toHex(bytes, 0), "");
}

}  // namespace
