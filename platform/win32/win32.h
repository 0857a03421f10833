// What the pieces of the Windows console binding offer one another: the display (display.cpp),
// keyboard and mouse (input.cpp), gathered by binding.cpp; files and directories (files.cpp)
// and memory blocks (memory.cpp), gathered by system.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/files.h"

// The display.
int win_display_init();
void win_display_restore();
void win_display_present(const uint16_t* cells, int cursor_col, int cursor_row, int cursor_visible);

// The keyboard feed and the mouse.
int win_input_install();
void win_input_uninstall();
int win_input_wait_or_leave();  // a PlatformWait
int win_input_read_key();
void win_input_flush();
int win_mouse_button_count();
int win_mouse_poll(int* x, int* y);
void win_mouse_move(int x, int y);

// Files and directories.
PlatFile* win_file_open(const char* path, const char* mode);
int win_file_seek(PlatFile* f, int64_t offset, FileWhence whence);
int64_t win_file_tell(PlatFile* f);
size_t win_file_read(PlatFile* f, void* buf, size_t want);
size_t win_file_write(PlatFile* f, const void* buf, size_t want);
int win_file_close(PlatFile* f);
int win_file_sync(PlatFile* f);
int win_file_delete(const char* path);
int win_dir_change(const char* path);
int win_dir_make(const char* path);
int win_dir_change_no_link(const char* path);

// Memory blocks.
void* win_memory_alloc_zeroed(size_t bytes);
void win_memory_free(void* block);
