// The generic install sequence and what it is given.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/fatal.h"

// What is specific to a product: the sequence reads it and never changes it.
struct ProductInfo {
  const char* title;          // title row, and the product in the welcome and completion texts
  const char* archive_file;   // the installer file holding the archive
  const char* default_dir;    // the directory field's first value
  const char* name;           // the Start-menu group and the program information file's title
  const char* command;        // the command the completion box names
  int32_t purchased;          // nonzero: the sold edition
  const char* footer_notice;  // the rights notice centred in the bottom row (at most 80 characters)
};

// Runs the whole installation for product; final_exit becomes the fatal handler, the one way
// out of every stage.
[[noreturn]] void run_install_sequence(const ProductInfo& product, FatalHandler final_exit);
// Rewrites program file, startup directory and icon file of a program information file held
// in buffer (len bytes); a buffer shorter than the fields it writes is left unchanged.
void adapt_pif(uint8_t* buffer, size_t len, const char* member_name, const char* install_dir);
