// An installer file of arbitrary bytes: the container checks over bytes in memory (the same
// path the file loader reads through), then a walk over every member as extraction does it: the compressed
// ones decoded into an exactly-sized buffer, inside the member's directory size.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive/archive.h"
#include "archive/member.h"
#include "archive/member_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = std::make_unique<uint8_t[]>(size);
  if (size) std::memcpy(file.get(), data, size);
  ArchiveView view;
  if (archive_parse(file.get(), size, &view) != ARCHIVE_OK) return 0;
  for (int32_t i = 0; i < view.entry_count; ++i) {
    ArchiveEntry e;
    std::memcpy(&e, view.raw_entries + i, sizeof e);
    int32_t offset = archive_view_offset(&view, i);
    if (offset < 0 || static_cast<int64_t>(offset) + e.size > view.data_length) std::abort();
    if (!member_name_is_plain(e.name, sizeof e.name)) std::abort();
    std::span<const uint8_t> m(view.data + offset, e.size);
    int32_t expanded = member_expanded_size(m);
    if (expanded <= 0) continue;
    // The loader refuses a claim beyond the stream's bound before it takes a buffer.
    bool possible = expanded <= member_output_bound(m);
    if (expanded > (1 << 22)) continue;
    auto out = std::make_unique<uint8_t[]>(static_cast<size_t>(expanded));
    int32_t r = decode_member(std::span<uint8_t>(out.get(), static_cast<size_t>(expanded)), m);
    if (r != 0 && r != expanded) std::abort();
    // No member the bound refuses decodes, and the walk agrees with the decoder on the size.
    if (r > 0 && !possible) std::abort();
    MemberWalk w = member_walk(m);
    if (r > 0 && (w.fault != MEMBER_SOUND || w.produced != r)) std::abort();
  }
  return 0;
}
