// Decoder on arbitrary bytes: it must stay inside an exactly-sized member and output, and give
// the same result and bytes as the plain reference decoder.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive/member.h"
#include "support/member_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto member = std::make_unique<uint8_t[]>(size);
  if (size) std::memcpy(member.get(), data, size);
  std::span<const uint8_t> m(member.get(), size);

  int32_t expanded = member_expanded_size(m);
  // Exactly the header's size when it is modest; a smaller output must be refused. Left
  // uninitialised: the reference comparison shows any byte the decoder failed to write.
  size_t cap = expanded > 0 ? static_cast<size_t>(std::min<int32_t>(expanded, 1 << 20)) : 1;
  std::unique_ptr<uint8_t[]> out(new uint8_t[cap]);
  std::unique_ptr<uint8_t[]> ref(new uint8_t[cap]);
  int32_t got = decode_member(std::span<uint8_t>(out.get(), cap), m);
  int32_t want = member_ref::decode(std::span<uint8_t>(ref.get(), cap), m);
  if (got != want) std::abort();
  if (got > 0 && std::memcmp(out.get(), ref.get(), static_cast<size_t>(got)) != 0) std::abort();
  // A member that decodes never claims more than the loader's bound allows, and its walk
  // (the checking mode that writes nothing) finds it sound with the same size.
  if (got > 0 && got > member_output_bound(m)) std::abort();
  MemberWalk w = member_walk(m);
  if (got > 0 && (w.fault != MEMBER_SOUND || w.produced != got)) std::abort();
  return 0;
}
