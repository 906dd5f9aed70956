// Runs a libFuzzer harness without libFuzzer (g++ has none): every seed
// once, then random mutations of the seeds for a bounded time. Mutations
// are blind (no coverage feedback) but XML-aware through a dictionary of
// the seeds' own tokens. A crash aborts the process; the input is written
// beside the corpus first so that it can be replayed.
//
//   harness [--seconds N] [--seed S] [--artifact PATH] CORPUS_DIR|FILE...

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <random>
#include <regex>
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

// Element names, words and numbers of the seeds, plus values at the edges.
std::vector<std::string> Dictionary(const std::vector<std::string>& seeds) {
  std::set<std::string> tokens = {"-1",
                                  "0",
                                  "1",
                                  "2",
                                  "101000",
                                  "101001",
                                  "4294967295",
                                  "4294967296",
                                  "2147483647",
                                  "-2147483648",
                                  "99999999999999999999",
                                  "true",
                                  "false",
                                  "All",
                                  "Qu0rV4nE_HIdDeN_gROup",
                                  "admin",
                                  "@",
                                  "&amp;",
                                  "<![CDATA[x]]>",
                                  "\n%%\n"};
  const std::regex token("</?[A-Za-z_][A-Za-z0-9_]*>|[A-Za-z_][A-Za-z0-9_.@]*|-?[0-9]+");
  for (const auto& seed : seeds) {
    for (std::sregex_iterator it(seed.begin(), seed.end(), token), end; it != end; ++it)
      tokens.insert(it->str());
  }
  return {tokens.begin(), tokens.end()};
}

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::vector<std::string> seeds)
      : random_(seed), seeds_(std::move(seeds)), dictionary_(Dictionary(seeds_)) {}

  std::string Next() {
    std::string input = Pick(seeds_);
    const int rounds = 1 + Below(6);
    for (int i = 0; i < rounds; ++i) Mutate(input);
    if (input.size() > 64 * 1024) input.resize(64 * 1024);
    return input;
  }

 private:
  std::size_t Below(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  const std::string& Pick(const std::vector<std::string>& from) { return from[Below(from.size())]; }

  void Mutate(std::string& s) {
    const std::size_t at = Below(s.size() + 1);
    switch (Below(7)) {
      case 0:  // flip a byte
        if (!s.empty()) s[Below(s.size())] ^= static_cast<char>(1u << Below(8));
        break;
      case 1:  // any byte
        s.insert(at, 1, static_cast<char>(Below(256)));
        break;
      case 2:  // drop a range
        if (!s.empty()) s.erase(Below(s.size()), 1 + Below(16));
        break;
      case 3:  // repeat a range
        if (!s.empty()) {
          const std::size_t from = Below(s.size());
          s.insert(at, s.substr(from, 1 + Below(64)));
        }
        break;
      case 4:  // a token
        s.insert(at, Pick(dictionary_));
        break;
      case 5: {  // replace a number or a word by a token
        static const std::regex kWord("[A-Za-z0-9_.@-]+");
        std::smatch match;
        const std::string tail = s.substr(at);
        if (std::regex_search(tail, match, kWord)) {
          s.replace(at + static_cast<std::size_t>(match.position(0)),
                    static_cast<std::size_t>(match.length(0)), Pick(dictionary_));
        }
        break;
      }
      default: {  // splice in a piece of another seed
        const std::string& other = Pick(seeds_);
        if (!other.empty()) {
          const std::size_t from = Below(other.size());
          s.insert(at, other.substr(from, 1 + Below(256)));
        }
        break;
      }
    }
  }

  std::mt19937_64 random_;
  std::vector<std::string> seeds_;
  std::vector<std::string> dictionary_;
};

void Run(const std::string& input) {
  g_current = input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

int Main(int argc, char** argv) {
  double seconds = 0;
  std::uint64_t seed =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--artifact" && i + 1 < argc) {
      g_artifact = argv[++i];
    } else if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "usage: %s [--seconds N] [--seed S] [--artifact PATH] CORPUS_DIR|FILE...\n",
                   argv[0]);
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
  std::size_t runs = seeds.size();
  if (seconds > 0) {
    std::printf("%s: mutating %zu seeds for %.0f s with --seed %llu\n", argv[0], seeds.size(), seconds,
                static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    Mutator mutator(seed, seeds);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      Run(mutator.Next());
      ++runs;
    }
  }
  std::printf("%s: %zu inputs, no failure\n", argv[0], runs);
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
