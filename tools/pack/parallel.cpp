#include "tools/pack/parallel.h"

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct Shared {
  int64_t count;
  void (*job)(void*, int64_t);
  void* context;
  std::atomic<int64_t> next{0};
};

// Each thread, the calling one included, takes the next unclaimed k until none is left.
void run_jobs(Shared& s) {
  for (int64_t k; (k = s.next.fetch_add(1)) < s.count;) s.job(s.context, k);
}

}  // namespace

void parallel_for(int64_t count, int threads, void (*job)(void* context, int64_t k), void* context) {
  Shared s{count, job, context};
  std::vector<std::thread> started;
  for (int t = 1; t < threads && t < count; ++t) {
    try {
      started.emplace_back(run_jobs, std::ref(s));
    } catch (const std::system_error&) {
      break;  // no more threads: the ones started and this one share the rest
    }
  }
  run_jobs(s);
  for (std::thread& t : started) t.join();
}
