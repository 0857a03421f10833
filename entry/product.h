// What is specific to the product: its configuration, handed to the generic install sequence.
#pragma once
#include <cstdint>

struct ProductInfo {
  const char* title;
  const char* archive_file;
  const char* default_dir;
  const char* name;
  const char* command;
  int32_t purchased;
};

// The rights notice shown centred in the bottom row (at most 80 characters).
extern const char* const footer_notice;

// This build's configuration: the demo edition, and the sold edition (for tests).
// The title is built into buf (64 bytes) by product_build_title.
void product_build_title(char buf[64], int32_t purchased);
ProductInfo product_demo_edition(char title_buf[64]);
ProductInfo product_sold_edition(char title_buf[64]);
