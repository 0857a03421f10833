#include <algorithm>
#include <span>

#include "archive/archive.h"
#include "archive/load_testing.h"
#include "archive/member.h"
#include "platform/fatal.h"
#include "platform/files.h"

namespace {

constexpr int32_t FIRST_CHUNK = 16384;
constexpr int32_t MAX_FULL_CHUNKS = 32;

LoadReadHook read_hook = nullptr;

// Largest expanded size among the compressed members, 0 when every member is stored; -1 when a
// member claims more than its stream could produce.
int32_t largest_expanded_size(const InstallArchive& a) {
  int32_t largest = 0;
  for (int32_t i = 0; i < a.entry_count; ++i) {
    std::span<const uint8_t> member(member_bytes(&a, i), member_size(&a, i));
    int32_t claim = member_expanded_size(member);
    if (claim <= 0) continue;
    if (claim > member_output_bound(member)) return -1;
    largest = std::max(largest, claim);
  }
  return largest;
}

}  // namespace

int32_t load_chunk_size(int32_t data_length) {
  int32_t chunk = FIRST_CHUNK;
  // data_length is at most INT32_MAX, so the chunk stops at 2^26 and never overflows.
  while (data_length / chunk > MAX_FULL_CHUNKS) chunk *= 2;
  return chunk;
}

void load_set_read_hook(LoadReadHook hook) { read_hook = hook; }

LoadResult load_archive(const char* archive_file, const LoadProgress& progress, InstallArchive* archive) {
  InstallArchive a{};
  // open_archive refuses a file without an archive, and a directory whose member data would
  // have a negative or out-of-range length or entries outside it, all before anything but
  // the directory is allocated.
  PlatFile* f = nullptr;
  if (LoadResult r = open_archive(archive_file, &a, &f); r != LOAD_OK) return r;

  a.data = static_cast<uint8_t*>(alloc_or_die(static_cast<uint32_t>(a.data_length), 1));

  int32_t chunk = load_chunk_size(a.data_length);
  int32_t full_chunks = a.data_length / chunk;
  if (progress.begin)
    progress.begin(progress.context, full_chunks, static_cast<int64_t>(full_chunks) * chunk != a.data_length);

  int reads = 0;
  for (int64_t pos = 0; pos < a.data_length; pos += chunk) {
    auto want = static_cast<size_t>(std::min<int64_t>(a.data_length - pos, chunk));
    LoadResult failed = LOAD_OK;
    if (file_read(a.data + pos, want, 1, f) != 1) {
      failed = LOAD_CANNOT_READ;
    } else {
      if (progress.chunk_done) progress.chunk_done(progress.context);
      if (read_hook) read_hook(++reads, static_cast<int32_t>(want));
      if (progress.abort_requested && progress.abort_requested(progress.context)) failed = LOAD_USER_ABORT;
    }
    if (failed != LOAD_OK) {
      file_close(f);
      archive_release(&a);
      return failed;
    }
  }

  if (progress.end) progress.end(progress.context);
  file_close(f);

  int32_t largest = largest_expanded_size(a);
  if (largest < 0) {
    archive_release(&a);
    return LOAD_CORRUPT;
  }
  if (largest > 0) {
    // Committed now, like the data: a shortage then ends the loading with its message, before
    // the screen opens, rather than as a kill in the middle of an extraction.
    a.decode_buffer = static_cast<uint8_t*>(alloc_or_die(static_cast<uint32_t>(largest), 1));
    a.decode_buffer_size = largest;
  }
  *archive = a;
  return LOAD_OK;
}
