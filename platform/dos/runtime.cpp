// What the compiler expects of a run time: the memory and string functions and the 64-bit
// division helpers (the libraries' own are 32-bit protected-mode code). String instructions
// run with 32-bit addresses, so blocks above the data segment's first 64 KB work too.
#include <cstddef>
#include <cstdint>

#include "platform/dos/dos.h"

extern "C" {

// Four bytes at a time (rep movsd / stosd), then the rest byte by byte.
void* memcpy(void* dst, const void* src, size_t n) {
  void* d = dst;
  size_t dwords = n >> 2, rest = n & 3;
  asm volatile("rep movsl (%%esi), %%es:(%%edi)\n\t"
               "movl %3, %%ecx\n\t"
               "rep movsb (%%esi), %%es:(%%edi)"
               : "+D"(d), "+S"(src), "+c"(dwords)
               : "r"(rest)
               : "memory");
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  auto* s = static_cast<const unsigned char*>(src);
  // A forward copy is right unless the destination overlaps above the source: every dword is
  // read before the bytes it could overwrite are needed.
  if (d <= s || d >= s + n) return memcpy(dst, src, n);
  // From the top down: the last n % 4 bytes, then the dwords below them.
  const unsigned char* sl = s + n - 1;
  unsigned char* dl = d + n - 1;
  size_t rest = n & 3, dwords = n >> 2;
  asm volatile("std\n\t"
               "rep movsb (%%esi), %%es:(%%edi)\n\t"
               "subl $3, %%esi\n\t"
               "subl $3, %%edi\n\t"
               "movl %3, %%ecx\n\t"
               "rep movsl (%%esi), %%es:(%%edi)\n\t"
               "cld"
               : "+D"(dl), "+S"(sl), "+c"(rest)
               : "r"(dwords)
               : "memory");
  return dst;
}

void* memset(void* dst, int c, size_t n) {
  void* d = dst;
  uint32_t pattern = (static_cast<uint32_t>(c) & 0xFF) * 0x01010101u;
  size_t dwords = n >> 2, rest = n & 3;
  asm volatile("rep stosl %%eax, %%es:(%%edi)\n\t"
               "movl %3, %%ecx\n\t"
               "rep stosb %%al, %%es:(%%edi)"
               : "+D"(d), "+c"(dwords)
               : "a"(pattern), "r"(rest)
               : "memory");
  return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
  auto* x = static_cast<const unsigned char*>(a);
  auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// What the compiler calls for a memcmp whose result is only compared with 0.
int bcmp(const void* a, const void* b, size_t n) { return memcmp(a, b, n); }

void* memchr(const void* p, int c, size_t n) {
  auto* s = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (s[i] == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(s + i);
  return nullptr;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

int strcmp(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

int strncmp(const char* a, const char* b, size_t n) {
  for (; n; --n, ++a, ++b) {
    if (*a != *b) return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
    if (!*a) return 0;
  }
  return 0;
}

char* strcpy(char* dst, const char* src) {
  char* d = dst;
  while ((*d++ = *src++)) {
  }
  return dst;
}

char* strncpy(char* dst, const char* src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

char* strcat(char* dst, const char* src) {
  strcpy(dst + strlen(dst), src);
  return dst;
}

char* strchr(const char* s, int c) {
  for (;; ++s) {
    if (*s == static_cast<char>(c)) return const_cast<char*>(s);
    if (!*s) return nullptr;
  }
}

char* strrchr(const char* s, int c) {
  const char* last = nullptr;
  for (;; ++s) {
    if (*s == static_cast<char>(c)) last = s;
    if (!*s) return const_cast<char*>(last);
  }
}

size_t strnlen(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// The C allocation functions, over the platform's zero-filling heap.
void* calloc(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) return nullptr;
  return dos_alloc_zeroed(count * size);
}
void* malloc(size_t bytes) { return dos_alloc_zeroed(bytes); }
void free(void* block) { dos_free(block); }

// 64-bit unsigned division by shifting and subtracting, 32-bit operations only.
static uint64_t udivmod64(uint64_t n, uint64_t d, uint64_t* rem) {
  if (d == 0) {
    // Division by zero is undefined; the processor's own answer would be a trap.
    __builtin_trap();
  }
  uint64_t q = 0, r = 0;
  if ((d >> 32) == 0 && (n >> 32) == 0) {
    uint32_t a = static_cast<uint32_t>(n), b = static_cast<uint32_t>(d);
    if (rem) *rem = a % b;
    return a / b;
  }
  for (int i = 63; i >= 0; --i) {
    r = (r << 1) | ((n >> i) & 1);
    if (r >= d) {
      r -= d;
      q |= uint64_t{1} << i;
    }
  }
  if (rem) *rem = r;
  return q;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) { return udivmod64(n, d, nullptr); }

uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  udivmod64(n, d, &r);
  return r;
}

int64_t __divdi3(int64_t n, int64_t d) {
  bool neg = (n < 0) != (d < 0);
  uint64_t un = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  uint64_t ud = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  uint64_t q = udivmod64(un, ud, nullptr);
  return static_cast<int64_t>(neg ? 0 - q : q);
}

int64_t __moddi3(int64_t n, int64_t d) {
  uint64_t un = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  uint64_t ud = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  uint64_t r;
  udivmod64(un, ud, &r);
  return static_cast<int64_t>(n < 0 ? 0 - r : r);
}

// A pure virtual call or a guard the compiler may emit references to; neither can happen.
void __cxa_pure_virtual() { __builtin_trap(); }
}
