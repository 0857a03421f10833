// The state one run of the install sequence owns, and the stages that share it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive.h"
#include "install/install.h"
#include "tui/dialog.h"

struct InstallRun {
  ProductInfo product;     // the product configuration, read only

  InstallArchive archive;
  // Where a stored program information file is adapted: large enough for the largest one,
  // the decode buffer when that is, else a block of its own (pif_copy_owned); null without one.
  uint8_t* pif_copy;
  bool pif_copy_owned;
  uint8_t* description;   // the product description the installer file carried, or null
  char install_dir[52];   // at most 51 characters, as the user typed them
  char line[128];         // composed display lines
  char message[256];      // formatted write-error messages
  Dialog* current_box;    // the box on top (a shared box over the stage's), or null
  bool pif_member_met;    // extraction met a ".pif" member: the Start menu is offered
  bool start_menu_added;  // the Start-menu copy was completed: the completion box says so
};

enum StageResult { STAGE_GO_ON = 0, STAGE_LEAVE = 1 };

// The screen frame: shaded background, title row and notice row.
void draw_frame(const char* title, const char* notice);
StageResult run_welcome_and_agreement(InstallRun& run);
StageResult run_install_directory(InstallRun& run);
void run_extraction(InstallRun& run);
void run_start_menu(InstallRun& run);
void run_completion(InstallRun& run);

// Loads the archive with the console progress bar; every failure ends the program with its
// message (archive_failure_exit), so this returns only a loaded archive.
InstallArchive load_installation_archive(const char* archive_file);
// Sizes the copy that stored program information files are adapted in (pif_copy) for the
// loaded archive; out of memory ends the program, before the screen opens.
void prepare_pif_copy(InstallRun& run);
// Releases pif_copy when it is a block of its own, then the archive.
void release_archive(InstallRun& run);
// The message and exit of a failed loading.
[[noreturn]] void archive_failure_exit(LoadResult result, const char* archive_file);

[[noreturn]] void install_normal_exit(InstallRun& run);
// After an "Error" box: the message is repeated on the console, where it stays once the screen
// is given back, and the installer ends with code 1 after a key, like every failed run.
[[noreturn]] void install_error_exit(InstallRun& run, const char* message);

// Creates the file of member n under its name in the current directory and writes the member
// into it: decoded and verified when compressed, adapted when it is a program information
// file. Any failure is shown in an "Error" box and ends in the error exit.
void install_member(InstallRun& run, int32_t n, const char* name);
// Makes the files written so far in the current directory's file system durable (one flush);
// a failure is the write error of last_name, the last file written, and ends in the error exit.
void sync_written_files(InstallRun& run, const char* last_name);
[[noreturn]] void fail_write(InstallRun& run, const char* name);

// Exact, case-sensitive test that name is longer than 3 characters and ends in ending
// (".pif", ".txt").
bool name_has_ending(const char* name, const char* ending);
// Whether member n is written decoded (in the decode buffer) rather than as it lies: the one
// rule that the extraction and the .pif copy's size both follow.
bool member_is_decoded(const InstallArchive& a, int32_t n);
