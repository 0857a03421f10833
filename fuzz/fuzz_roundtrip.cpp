// Compress-then-decode gives back the input (the bytes after the first, which bounds their
// length) at both levels, through the library's decoder and the plain reference one; the best
// level is never larger than the fast one, and its size does not depend on how its match
// search is split up.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/encoder.h"
#include "support/member_reference.h"
#include "platform/parallel.h"

namespace {

// The best level's search costs far more per byte than the fast one, most on repetitive data,
// so the first byte sets how much of the rest is packed: most inputs are cut to a few KiB,
// and one in 64 may run a little past the window, where the best level's search is split into
// segments (and threads).
constexpr size_t SHORT_LIMIT = 4096;
constexpr size_t LONG_LIMIT = COMP_WINDOW + 1024;
constexpr uint8_t LONG_EVERY = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t limit = data[0] % LONG_EVERY == 0 ? LONG_LIMIT : SHORT_LIMIT;
  ++data;
  size = std::min(size - 1, limit);
  auto input = std::make_unique<uint8_t[]>(size);
  if (size) std::memcpy(input.get(), data, size);
  std::span<const uint8_t> in(input.get(), size);
  size_t packed[2] = {0, 0};
  int levels = 0;
  for (CompressLevel level : {COMPRESS_FAST, COMPRESS_BEST}) {
    std::vector<uint8_t> m;
    if (!member_compress(in, level, m)) {
      if (!m.empty()) std::abort();
      continue;
    }
    ++levels;
    packed[level == COMPRESS_BEST] = m.size();
    if (member_expanded_size(std::span<const uint8_t>(m)) != static_cast<int32_t>(size)) std::abort();
    auto member = std::make_unique<uint8_t[]>(m.size());
    std::memcpy(member.get(), m.data(), m.size());
    std::span<const uint8_t> ms(member.get(), m.size());
    auto out = std::make_unique<uint8_t[]>(size);
    if (decode_member(std::span<uint8_t>(out.get(), size), ms) != static_cast<int32_t>(size)) std::abort();
    if (std::memcmp(out.get(), input.get(), size) != 0) std::abort();
    std::memset(out.get(), 0, size);
    if (member_ref::decode(std::span<uint8_t>(out.get(), size), ms) != static_cast<int32_t>(size)) std::abort();
    if (std::memcmp(out.get(), input.get(), size) != 0) std::abort();
  }
  // The best stream is the smallest: it is refused only when the fast one is too.
  if (levels == 2 && packed[1] > packed[0]) std::abort();
  if (packed[1] == 0 && packed[0] != 0) std::abort();
  // Searched in the smallest segments on two threads, the best stream is just as small.
  if (packed[1] != 0 && size > static_cast<size_t>(COMP_WINDOW)) {
    CompressOptions o;
    o.segment = COMP_WINDOW;
    o.threads = 2;
    o.run = parallel_for;
    std::vector<uint8_t> m;
    if (!member_compress(in, COMPRESS_BEST, m, o) || m.size() != packed[1]) std::abort();
    auto out = std::make_unique<uint8_t[]>(size);
    if (decode_member(std::span<uint8_t>(out.get(), size), m) != static_cast<int32_t>(size)) std::abort();
    if (std::memcmp(out.get(), input.get(), size) != 0) std::abort();
  }
  return 0;
}
