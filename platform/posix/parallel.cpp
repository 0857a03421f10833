/*
 * Runs a job once per index from 0 below count, caller and helper threads drawing from one shared
 * counter.
 */
#include "platform/parallel.h"

#include <pthread.h>

#include <atomic>
#include <vector>

namespace {

struct Shared {
  int64_t count;
  void (*job)(void*, int64_t);
  void* context;
  std::atomic<int64_t> next{0};
};

void run_jobs(Shared& s) {
  for (int64_t k; (k = s.next.fetch_add(1)) < s.count;) s.job(s.context, k);
}

void* thread_main(void* arg) {
  run_jobs(*static_cast<Shared*>(arg));
  return nullptr;
}

}  // namespace

void parallel_for(int64_t count, int threads, void (*job)(void* context, int64_t k), void* context) {
  Shared s{count, job, context};
  std::vector<pthread_t> started;
  // The caller works too: 4 threads with count 3 start two helpers.
  for (int t = 1; t < threads && t < count; ++t) {
    pthread_t id;
    if (pthread_create(&id, nullptr, thread_main, &s) != 0) break;
    started.push_back(id);
  }
  run_jobs(s);
  // Helpers use s on this stack frame, so they must end before it does.
  for (pthread_t id : started) pthread_join(id, nullptr);
}
