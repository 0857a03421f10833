// What is specific to the product: its configuration, handed to the generic install sequence.
// An installer file that carries a description of its own replaces it (install/description.cpp).
#pragma once
#include <cstdint>

#include "install/install.h"

// This build's configuration: the demo edition, and the sold edition (for tests).
// The title is built into buf (64 bytes) by product_build_title.
void product_build_title(char buf[64], int32_t purchased);
ProductInfo product_demo_edition(char title_buf[64]);
ProductInfo product_sold_edition(char title_buf[64]);

// The slot arcv finds in the DOS and Windows programs' images, and the name it holds, into out.
extern ProductFileSlot product_file_slot;
void product_image_file(char out[17]);
