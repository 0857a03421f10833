/* Preloaded into the real installer by the end-to-end tests: the fsync call numbered by
   ORV_FAIL_FSYNC (from 1) fails with EIO; every other call goes to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

int fsync(int fd) {
  static int calls = 0;
  static int (*real)(int) = 0;
  const char* nth = getenv("ORV_FAIL_FSYNC");
  if (nth && ++calls == atoi(nth)) {
    errno = EIO;
    return -1;
  }
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return real ? real(fd) : -1;
}
