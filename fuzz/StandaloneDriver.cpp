// Runs a libFuzzer harness without libFuzzer (g++ has none): every seed
// once, so that CTest replays the corpus in every flavour (mutation is
// scripts/fuzz's job, coverage-guided). A crash aborts the process; the
// input is written to the artifact file first so that it can be replayed.
//
//   harness [--artifact PATH] CORPUS_DIR|FILE...

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::string g_artifact = "fuzz-crash";
std::string g_current;

// Keeps the input that brought the process down.
extern "C" void SaveCurrent(int signal) {
  int fd = ::open(g_artifact.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, g_current.data(), g_current.size());
    (void)ignored;
    ::close(fd);
  }
  static const char kNote[] = "\nfuzz: the failing input was written to the artifact file\n";
  ssize_t ignored = ::write(2, kNote, sizeof kNote - 1);
  (void)ignored;
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> LoadSeeds(const std::vector<std::string>& paths) {
  std::vector<std::string> seeds;
  for (const auto& path : paths) {
    if (boost::filesystem::is_directory(path)) {
      std::set<std::string> files;  // sorted: the same order on every run
      for (const auto& entry : boost::filesystem::directory_iterator(path)) {
        if (boost::filesystem::is_regular_file(entry.path())) files.insert(entry.path().string());
      }
      for (const auto& file : files) seeds.push_back(ReadWhole(file));
    } else {
      seeds.push_back(ReadWhole(path));
    }
  }
  return seeds;
}

void Run(const std::string& input) {
  g_current = input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

int Main(int argc, char** argv) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--artifact" && i + 1 < argc) {
      g_artifact = argv[++i];
    } else if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "usage: %s [--artifact PATH] CORPUS_DIR|FILE...\n", argv[0]);
      return 2;
    } else {
      paths.push_back(arg);
    }
  }
  const std::vector<std::string> seeds = LoadSeeds(paths);
  if (seeds.empty()) {
    std::fprintf(stderr, "%s: no seed inputs\n", argv[0]);
    return 2;
  }
  for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(signal, SaveCurrent);

  for (const auto& input : seeds) Run(input);
  std::printf("%s: %zu inputs, no failure\n", argv[0], seeds.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A harness's exception is a finding like a crash.
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz: exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "fuzz: exception\n");
  }
  std::abort();
}
