// The seam's system services: files, directories, console streams, memory blocks and the end
// of the process, as one record of functions that each platform provides (its folder defines
// platform_native_system). The core never calls the record directly: it calls the free
// functions of platform/files.h and platform/memory.h, which forward to the bound record.
// Bound once at start-up; a test may bind a record that wraps the native one (fault injection).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/files.h"

struct SystemServices {
  const char* name;

  // Files. mode "rb": an existing regular file, read-only; "wb": a new or truncated regular
  // file, write-only. Null on failure.
  PlatFile* (*file_open)(const char* path, const char* mode);
  int (*file_seek)(PlatFile* f, int64_t offset, FileWhence whence);  // 0, or -1
  int64_t (*file_tell)(PlatFile* f);                                // -1 on failure
  // Transfer up to bytes bytes; return how many moved (short only at the end or on failure).
  size_t (*file_read)(PlatFile* f, void* buf, size_t bytes);
  size_t (*file_write)(PlatFile* f, const void* buf, size_t bytes);
  int (*file_close)(PlatFile* f);   // 0, or -1 when the close reported a failure (file freed)
  int (*file_delete)(const char* path);

  // Directories.
  int (*dir_change)(const char* path);  // the directory (and its drive) made current
  int (*dir_make)(const char* path);    // exactly one directory; its parent must exist

  // Console streams: "\n" ends a line as the platform's text streams end it and hands the
  // line over; other output may wait for con_flush.
  void (*con_write)(ConStream s, const char* text, size_t len);
  void (*con_flush)(ConStream s);

  // Memory: zero-filled blocks, or null when there is not enough memory.
  void* (*memory_alloc_zeroed)(size_t bytes);
  void (*memory_free)(void* block);

  // The process: flushes both console streams and ends it; never returns.
  void (*process_end)(int code);

  // Optional members (null when left out), by device.
  // Files: makes the file's written bytes durable; 0, or -1. Null: the platform has nothing
  // to do.
  int (*file_sync)(PlatFile* f) = nullptr;
  // Directories: makes every file written on the file system that holds the directory
  // durable, directory entries included; 0, or -1. Null: the platform has nothing to do.
  int (*dir_sync)(const char* path) = nullptr;
  // Directories: as dir_change, but the last component must be a directory at that name
  // itself, not a symbolic link (or other redirection) to one; -1 otherwise. Null: dir_change
  // serves (a platform without links).
  int (*dir_change_no_link)(const char* path) = nullptr;
};

// Binds the services (null: unbound, every operation fails and the console is silent).
void system_bind(const SystemServices* services);
// The bound services.
const SystemServices& system_services();
// This platform's own services, defined in the platform's folder.
const SystemServices* platform_native_system();
