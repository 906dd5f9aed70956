/*
 * Builds a throwaway certificate set by running the openssl command line tool, so no crypto
 * library is linked. Make creates two self-signed authorities and issues a server and a client
 * certificate from each. Each key and certificate is written to a file under the given directory.
 * The two client certificates are then joined with their keys into single PEM files. Every step
 * stops at the first openssl failure and reports which subcommand and which output file failed.
 */
#include "fakecloud/TestPki.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace fakecloud {
namespace {

// Spawns the command found on PATH with stdout and stderr sent to /dev/null, waits for it, and
// succeeds only on a normal exit with status 0. The error names words[1], the openssl subcommand,
// and words.back(), the output file, so callers must pass at least two words.
bool Run(const std::vector<std::string>& words, std::string& error) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // When the spawn itself fails, the short-circuit keeps waitpid from being called with an unset
  // pid.
  if (rc != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "openssl failed: " + words[1] + " " + words.back();
    return false;
  }
  return true;
}

// Writes each input in turn into |output|, replacing any old contents; false as soon as an input
// cannot be opened or the write fails.
bool Concatenate(const std::vector<std::string>& inputs, const std::string& output) {
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  for (const auto& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    if (!in) return false;
    out << in.rdbuf();
  }
  return static_cast<bool>(out);
}

// A fresh P-256 key for each certificate, written unencrypted (-nodes) so the server and client
// can load it without a passphrase.
const std::vector<std::string> kEcKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                         "-nodes"};

// A self-signed authority valid for two days, leaving |base|.key and |base|.pem.
bool MakeAuthority(const std::string& base, const std::string& name, std::string& error) {
  std::vector<std::string> words = {"openssl", "req", "-x509"};
  words.insert(words.end(), kEcKey.begin(), kEcKey.end());
  words.insert(words.end(),
               {"-days", "2", "-subj", "/CN=" + name, "-keyout", base + ".key", "-out", base + ".pem"});
  return Run(words, error);
}

// A certificate for |subject| signed by the authority at |ca| (.pem, .key).
bool MakeSigned(const std::string& ca, const std::string& base, const std::string& subject,
                const std::string& extensions, std::string& error) {
  std::vector<std::string> request = {"openssl", "req"};
  request.insert(request.end(), kEcKey.begin(), kEcKey.end());
  request.insert(request.end(), {"-subj", subject, "-keyout", base + ".key", "-out", base + ".csr"});
  // The extension text goes through a file because openssl x509 -req takes extensions only through
  // -extfile.
  std::ofstream(base + ".ext") << extensions << "\n";
  // The key and CSR are made first, then signed by the authority; -CAcreateserial creates the
  // authority's serial file on first use.
  return Run(request, error) &&
         Run({"openssl", "x509", "-req", "-days", "2", "-in", base + ".csr", "-CA", ca + ".pem", "-CAkey",
              ca + ".key", "-CAcreateserial", "-extfile", base + ".ext", "-out", base + ".pem"},
             error);
}

constexpr const char* kServerExtensions =
    "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth";
constexpr const char* kClientExtensions = "extendedKeyUsage=clientAuth";

}  // namespace

bool TestPki::Make(const std::string& dir, TestPki& out, std::string& error) {
  const std::string ca = dir + "/ca", other = dir + "/other-ca";
  const std::string server = dir + "/server", client = dir + "/client";
  const std::string otherServer = dir + "/other-server", otherClient = dir + "/other-client";
  // The authorities must exist before anything they sign; the other authority's pair uses the same
  // subjects, so only the issuer tells them apart.
  if (!MakeAuthority(ca, "Fake Cloud CA", error) || !MakeAuthority(other, "Other CA", error) ||
      !MakeSigned(ca, server, "/CN=localhost", kServerExtensions, error) ||
      !MakeSigned(ca, client, "/CN=controller-1", kClientExtensions, error) ||
      !MakeSigned(other, otherServer, "/CN=localhost", kServerExtensions, error) ||
      !MakeSigned(other, otherClient, "/CN=controller-1", kClientExtensions, error)) {
    return false;
  }
  out.dir = dir;
  out.caCert = ca + ".pem";
  out.serverCert = server + ".pem";
  out.serverKey = server + ".key";
  out.clientPem = dir + "/client-with-key.pem";
  out.otherCaCert = other + ".pem";
  out.otherServerCert = otherServer + ".pem";
  out.otherServerKey = otherServer + ".key";
  out.otherClientPem = dir + "/other-client-with-key.pem";
  if (!Concatenate({client + ".pem", client + ".key"}, out.clientPem) ||
      !Concatenate({otherClient + ".pem", otherClient + ".key"}, out.otherClientPem)) {
    error = "cannot write the client certificate files in " + dir;
    return false;
  }
  return true;
}

}  // namespace fakecloud
