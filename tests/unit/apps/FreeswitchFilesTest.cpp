// intercomctl freeswitch-config's files: run as root into a directory
// FreeSWITCH's user owns, nothing that user does there reaches a root file;
// of the cloud's authority file only certificates reach FreeSWITCH.

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FreeswitchFiles.h"
#include "support/FakeCloudSupport.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

using testing_support::kNobody;

// FreeSWITCH's user, racing: it keeps replacing every file of |dir| (and
// every temporary file beside them) by a link to |target|.
pid_t SwapForLinks(const std::string& dir, const std::vector<std::string>& names, const std::string& target) {
  // The parent gets the child's pid back at once; only the child runs the racing loop below.
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Groups go first and the uid last: once the uid is no longer root, the process can no longer
  // change its groups. Any failure ends the child with _exit, so it never races while still root,
  // and it skips the parent's test teardown.
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(127);
  // Never returns; the test stops it with SIGKILL.
  for (;;) {
    for (const std::string& name : names) {
      const std::string path = dir + "/" + name;
      ::unlink(path.c_str());
      ::symlink(target.c_str(), path.c_str());
    }
  }
}

TEST(FreeswitchFiles, AnotherUsersLinksNeverHandItARootFile) {
  // Dropping to kNobody needs root, and without a second user the race cannot happen.
  if (!testing_support::CanRunAs(kNobody)) GTEST_SKIP() << "needs root, to play FreeSWITCH's user beside it";
  testing_support::TempDir temp("fsconfig-race");
  // World-searchable, so the nobody process can reach autoload_configs inside it.
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
  const std::string secret = temp.Path("root-secret");
  testing_support::WriteFile(secret, "root only\n");
  // A root-owned 0600 file: a writer that followed one of the racer's links would change its
  // owner, mode or text, all of which are checked after the race.
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string dir = temp.Path("autoload_configs");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // Owned by nobody, so the racer may unlink and create entries there while root writes.
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);

  intercomctl::FreeswitchSettings settings;
  settings.http_host = "127.0.0.1";
  settings.http_port = 8095;
  settings.esl_port = 8021;
  settings.esl_password = "pw";
  settings.controller_ip = "192.0.2.20";
  const auto files = intercomctl::MakeFreeswitchFiles(settings, dir);
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const auto& file : files) names.push_back(file.name);

  const pid_t racer = SwapForLinks(dir, names, secret);
  ASSERT_GT(racer, 0);
  // A hundred rounds give the race many chances. Each write must still report success even when it
  // meets links.
  for (int round = 0; round < 100; ++round) {
    std::string error;
    EXPECT_TRUE(intercomctl::WriteFreeswitchFiles(files, &error)) << error;
  }
  ::kill(racer, SIGKILL);
  ::waitpid(racer, nullptr, 0);

  // stat on the secret itself, which is never a link, so it shows the file's own owner, mode and
  // text.
  struct stat info;
  ASSERT_EQ(::stat(secret.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(testing_support::ReadFile(secret), "root only\n");

  // Left alone, the files are FreeSWITCH's user's, the private one 0600.
  std::string error;
  // With the racer dead, one clean write. lstat does not follow links, so a link left behind would
  // fail the S_ISREG check.
  ASSERT_TRUE(intercomctl::WriteFreeswitchFiles(files, &error)) << error;
  for (const auto& file : files) {
    ASSERT_EQ(::lstat(file.Path().c_str(), &info), 0) << file.name;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << file.name;
    // The written files end up owned by FreeSWITCH's user, each with the mode its FreeswitchFile
    // asks for.
    EXPECT_EQ(info.st_uid, kNobody) << file.name;
    EXPECT_EQ(info.st_mode & 07777, file.mode) << file.name;
    EXPECT_EQ(testing_support::ReadFile(file.Path()), file.text) << file.name;
  }
}

// intercomd's answer naming |caFile|.
qv::XmlNode::Ptr Answer(const std::string& caFile) {
  // Builds the attribute set that ReadFreeswitchSettings reads; only ca_file varies between calls.
  auto answer = qv::CreateXmlNode("freeswitch");
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"http_host", "127.0.0.1"},
                                                        {"http_port", "8095"},
                                                        {"esl_port", "8021"},
                                                        {"esl_password", "pw"},
                                                        {"controller_ip", "192.0.2.20"},
                                                        {"tls_cert_dir", "/var/lib/freeswitch/tls"},
                                                        {"ca_file", caFile}}) {
    answer->SetAttribute(name, value);
  }
  return answer;
}

TEST(FreeswitchFiles, OnlyTheAuthoritysCertificatesGoToFreeswitch) {
  const auto& pki = testing_support::SharedPki().pki();
  testing_support::TempDir temp("fsconfig-ca");
  testing_support::WriteFile(temp.Path("not-pem"), "just text\n");

  // A certificate and its key: the key stays behind.
  intercomctl::FreeswitchSettings settings;
  std::string error;
  // clientPem holds both a certificate and a key; the settings must keep the certificate and drop
  // the key.
  ASSERT_TRUE(intercomctl::ReadFreeswitchSettings(Answer(pki.clientPem), &settings, &error)) << error;
  EXPECT_NE(settings.ca_certificates.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_EQ(settings.ca_certificates.find("PRIVATE KEY"), std::string::npos);
  const auto files = intercomctl::MakeFreeswitchFiles(settings, temp.path());
  ASSERT_FALSE(files.empty());
  // The authority file is the last one made, and it goes under tls_cert_dir rather than under the
  // directory passed in.
  EXPECT_EQ(files.back().Path(), "/var/lib/freeswitch/tls/cafile.pem");
  EXPECT_EQ(files.back().text, settings.ca_certificates);

  // Without a certificate there is nothing to write, and that is an error.
  for (const std::string& bad : {temp.Path("not-pem"), temp.Path("missing"), temp.path()}) {
    SCOPED_TRACE(bad);
    intercomctl::FreeswitchSettings refused;
    // A text file without PEM, a missing path and a directory all produce the same error, and each
    // names the path.
    EXPECT_FALSE(intercomctl::ReadFreeswitchSettings(Answer(bad), &refused, &error));
    EXPECT_EQ(error, "ca_file " + bad + " is not a readable file of certificates");
  }
  // None named: no authority file, and the others as before.
  intercomctl::FreeswitchSettings none;
  // An empty ca_file is accepted and produces no cafile.pem.
  ASSERT_TRUE(intercomctl::ReadFreeswitchSettings(Answer(""), &none, &error)) << error;
  for (const auto& file : intercomctl::MakeFreeswitchFiles(none, temp.path()))
    EXPECT_NE(file.name, "cafile.pem");
}

}  // namespace
