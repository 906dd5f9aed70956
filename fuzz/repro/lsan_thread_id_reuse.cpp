// LeakSanitizer (clang 14) skips a live thread whose kernel id an earlier,
// joined thread had, and reports what only that thread points to as leaked.
// Why scripts/fuzz runs the harnesses that keep an agent's threads between
// inputs without libFuzzer's check after each input. Not part of the build:
//
//   clang++ -g -O0 -fsanitize=address lsan_thread_id_reuse.cpp -o reuse
//   LSAN_OPTIONS=log_threads=1:verbosity=1 ./reuse 2>&1 | grep -v 'stack \['
//
// It joins threads until the kernel's ids come round (kernel.pid_max) to the
// first thread's, so it takes some seconds.
#include <pthread.h>
#include <sanitizer/lsan_interface.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

thread_local void* only_here;  // the one pointer to the block
std::atomic<long> last_tid{0};
std::atomic<bool> ready{false};

void* Quick(void*) {
  last_tid = syscall(SYS_gettid);
  return nullptr;
}

void* Keeper(void*) {
  only_here = std::malloc(123);
  last_tid = syscall(SYS_gettid);
  ready = true;
  for (;;) pause();
}

}  // namespace

int main() {
  pthread_t thread;
  pthread_create(&thread, nullptr, Quick, nullptr);
  pthread_join(thread, nullptr);
  const long first = last_tid;
  for (long made = 1;; ++made) {
    pthread_create(&thread, nullptr, Quick, nullptr);
    pthread_join(thread, nullptr);
    const long next = last_tid + 1;
    if (next == first || (last_tid < first && next >= first)) break;
    if (made > 10000000) {
      std::fprintf(stderr, "the thread ids never came round\n");
      return 2;
    }
  }
  pthread_create(&thread, nullptr, Keeper, nullptr);
  while (!ready) usleep(1000);
  std::fprintf(stderr, "first thread %ld, live thread %ld\n", first, last_tid.load());
  const int leaked = __lsan_do_recoverable_leak_check();
  std::fprintf(stderr, "leak reported: %s\n", leaked ? "yes (the live thread was not scanned)" : "no");
  _exit(leaked ? 1 : 0);
}
