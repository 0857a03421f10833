/* Preloaded into the real installer by the end-to-end tests: the file-system sync (syncfs)
   numbered by ORV_FAIL_SYNC (from 1) fails with EIO; every other call goes to the C library,
   and the calls made are counted into the file named by ORV_SYNC_COUNT. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

int syncfs(int fd) {
  static int calls = 0;
  static int (*real)(int) = 0;
  const char* nth = getenv("ORV_FAIL_SYNC");
  const char* count = getenv("ORV_SYNC_COUNT");
  ++calls;
  if (count) {
    FILE* f = fopen(count, "w");
    if (f) {
      fprintf(f, "%d\n", calls);
      fclose(f);
    }
  }
  if (nth && calls == atoi(nth)) {
    errno = EIO;
    return -1;
  }
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
  return real ? real(fd) : -1;
}
