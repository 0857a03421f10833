// The generic install sequence and its shared pieces.
#pragma once
#include <cstdint>
#include <cstddef>

[[noreturn]] void run_install_sequence(const char* title, const char* archive_file,
                                       const char* default_dir, const char* name,
                                       const char* command, int32_t purchased);
// The registered fatal handler: restores mouse, screen and keyboard, prints, waits, ends.
[[noreturn]] void fatal_exit(const char* message, int code);
int confirm_exit();
void show_error(const char* message, const char* detail);
int make_directory_path(const char* path);
// Rewrites program file, startup directory and icon file of a program information file held
// in buffer (len bytes); a buffer shorter than the fields it writes is left unchanged.
void adapt_pif(uint8_t* buffer, size_t len, const char* member_name, const char* install_dir);
