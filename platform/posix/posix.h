// What the POSIX platform's pieces offer one another: the functions binding.cpp and
// system.cpp gather into the binding's and the services' records, and the mapping of the
// installer's DOS paths onto the host's files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

// ---- Files and directories (files.cpp) ----

// Maps a DOS path onto a host path: "\" and "/" separate; "C:" is the home directory,
// "Z:" the file-system root; any other drive does not exist (returns false).
// A path without a drive is a host path, relative to the current directory unless it starts
// with a separator.
bool dos_path_map(const char* dos_path, std::string& host_path);
// The host directory that drive C: stands for (HOME, else the password database).
std::string dos_home_dir();

PlatFile* posix_file_open(const char* path, const char* mode);
int posix_file_seek(PlatFile* f, int64_t offset, FileWhence whence);
int64_t posix_file_tell(PlatFile* f);
size_t posix_file_read(PlatFile* f, void* buf, size_t want);
size_t posix_file_write(PlatFile* f, const void* buf, size_t want);
int posix_file_close(PlatFile* f);
int posix_file_sync(PlatFile* f);
int posix_file_delete(const char* path);
int posix_dir_sync(const char* path);
int posix_dir_change(const char* path);
int posix_dir_change_no_link(const char* path);
int posix_dir_make(const char* path);

// ---- Memory blocks (memory.cpp) ----

void* posix_memory_alloc_zeroed(size_t bytes);
void posix_memory_free(void* block);

// ---- The terminal binding: display (display.cpp), keyboard and mouse (input.cpp) ----

int term_display_init();
void term_display_restore();
void term_display_present(const uint16_t* cells, int cursor_col, int cursor_row, int cursor_visible);
int term_input_install();
void term_input_uninstall();
int term_input_wait_or_leave();  // a PlatformWait
int term_input_read_key();
int term_mouse_button_count();
int term_mouse_poll(int* x, int* y);
void term_mouse_move(int x, int y);
