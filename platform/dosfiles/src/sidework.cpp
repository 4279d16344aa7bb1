// The helper thread behind sidework::each: started at the first batch large
// enough, it takes jobs from the same counter as the caller.  Between batches
// it spins a little (the next folder's batch usually comes within
// microseconds), then sleeps until it is handed one.
#include "sidework.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

constexpr size_t smallest = 4; // fewer jobs are not worth a hand-over

struct batch {
  void (*job)(size_t, void *) = nullptr;
  void *ctx = nullptr;
  size_t n = 0;
  std::atomic<size_t> next{0}; // the next job not yet taken
  std::atomic<size_t> done{0}; // jobs finished
};

batch work;
std::atomic<unsigned> posted{0}; // batches handed to the helper
std::atomic<unsigned> taken{0};  // the last batch the helper is through with
pid_t helperof = 0;              // the process whose helper runs (a child has none)
bool unavailable = false;        // no thread could be started

void share(batch &b) {
  size_t mine = 0;
  for (size_t i; (i = b.next.fetch_add(1)) < b.n; mine++) b.job(i, b.ctx);
  if (mine) b.done.fetch_add(mine);
}

void *helper(void *) {
  unsigned seen = 0; // as started() left it: a batch posted meanwhile is seen
  for (;;) {
    for (int spin = 0; spin < 20000 && posted.load() == seen; spin++) __builtin_ia32_pause();
    posted.wait(seen);
    seen = posted.load();
    share(work);
    taken.store(seen);
  }
  return nullptr;
}

// Starts the helper with every signal blocked: signals stay the main
// thread's, whose handlers restore the terminal and end the run.
bool started() {
  if (unavailable) return false;
  if (helperof == getpid()) return true;
  // On one processor the helper would only take turns with this thread.
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) < 2) {
    unavailable = true;
    return false;
  }
  posted.store(0);
  taken.store(0);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 << 10);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  bool ok = pthread_create(&t, &attr, helper, nullptr) == 0;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!ok) {
    unavailable = true;
    return false;
  }
  helperof = getpid();
  return true;
}

} // namespace

void sidework::each(size_t n, void (*job)(size_t, void *), void *ctx) {
  // The helper may still be leaving the last batch (it woke late and found
  // it done): this one then runs here alone rather than wait for it.
  if (n < smallest || !started() || taken.load() != posted.load()) {
    for (size_t i = 0; i < n; i++) job(i, ctx);
    return;
  }
  work.job = job;
  work.ctx = ctx;
  work.n = n;
  work.done.store(0);
  work.next.store(0);
  posted.fetch_add(1);
  posted.notify_one();
  share(work);
  while (work.done.load() < n) __builtin_ia32_pause();
}
