// File, directory and console services. Every file, directory and console operation of the
// core goes through here; each call forwards to the bound system services (platform/system.h).
// Installer paths are DOS paths; each platform says how it maps them onto its files.
#pragma once
#include <cstddef>
#include <cstdint>

// An open file. Opaque to the core.
struct PlatFile;

enum FileWhence { FILE_FROM_START = 0, FILE_FROM_END = 2 };

// mode is "rb" (existing file, read-only, at position 0) or "wb" (new or truncated, write-only).
// Returns null on failure.
PlatFile* file_open(const char* path, const char* mode);
// Returns 0 on success, -1 on failure.
int file_seek(PlatFile* f, int64_t offset, FileWhence whence);
// Current position, -1 on failure.
int64_t file_tell(PlatFile* f);
// Reads up to count records of rec_size bytes; returns the number of whole records read.
size_t file_read(void* buf, size_t rec_size, size_t count, PlatFile* f);
// Writes count records of size bytes; returns the number of whole records written.
// Writing 0 bytes counts as written (returns count).
size_t file_write(const void* buf, size_t size, size_t count, PlatFile* f);
// Closes and frees the file (null is ignored); 0, or -1 when the close reported a failure.
int file_close(PlatFile* f);
// Makes what was written to the file durable; 0, or -1.
int file_sync(PlatFile* f);
// Makes every file written on the file system that holds the directory durable, with the
// directory entries: one flush for a whole install. 0, or -1.
int dir_sync(const char* path);
// Deletes a file; 0 on success, -1 on failure.
int file_delete(const char* path);

// Makes the directory current (and its drive, if it names one). 0 on success, -1 on failure;
// on failure nothing changes.
int dir_change(const char* path);
// As dir_change, but fails (changing nothing) when the path's last component is a link to a
// directory rather than a directory: a folder of the product's own is entered only as itself.
int dir_change_no_link(const char* path);
// Creates exactly one directory whose parent must exist. 0 on success, -1 on failure
// (also when it exists).
int dir_make(const char* path);
// Creates the directory together with every missing parent ("\\" or "/" between components,
// an optional drive "X:" in front); 0 when the whole path exists afterwards, -1 on failure.
// Of a path that already exists entirely, the last directory is reported as a failure.
int make_directory_path(const char* path);

// Console text streams: "\n" ends a line as the platform's text streams do and hands the
// buffer over; "\r" passes unchanged; other output waits for con_flush.
enum ConStream { CON_OUT = 1, CON_ERR = 2 };
void con_write(ConStream s, const char* text, size_t len);
void con_puts(ConStream s, const char* text);
// Formatted write; only "%s" conversions are used (and "%%").
void con_printf(ConStream s, const char* fmt, ...);
void con_putc(ConStream s, char c);
void con_flush(ConStream s);

// Flushes both console streams and ends the process with code (0..255).
[[noreturn]] void process_end(int code);
