/*
 * Spreads indices 0 to count - 1 over the caller and up to threads - 1 helpers, each claiming the
 * next from a shared atomic counter.
 */
#include <windows.h>

#include <atomic>
#include <vector>

#include "platform/parallel.h"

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

DWORD WINAPI thread_main(void* arg) {
  run_jobs(*static_cast<Shared*>(arg));
  return 0;
}

}  // namespace

void parallel_for(int64_t count, int threads, void (*job)(void* context, int64_t k), void* context) {
  Shared s{count, job, context};
  std::vector<HANDLE> started;
  for (int t = 1; t < threads && t < count; ++t) {
    HANDLE h = CreateThread(nullptr, 0, thread_main, &s, 0, nullptr);
    // Fewer helpers lose no work: the caller's run_jobs claims whatever remains.
    if (!h) break;
    started.push_back(h);
  }
  run_jobs(s);
  // s is on this stack, so every helper must end before returning.
  for (HANDLE h : started) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
}
