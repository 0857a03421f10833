// What is specific to the product: its configuration, handed to the generic install sequence.
// An installer file that carries a description of its own replaces it (install/description.cpp).
#pragma once
#include <cstdint>

#include "install/install.h"

// This build's configuration: the demo edition (entry/product_testing.h adds the sold one).
// The title is built into buf (64 bytes) by product_build_title.
void product_build_title(char buf[64], int32_t purchased);
ProductInfo product_demo_edition(char title_buf[64]);

// The name the slot in the DOS and Windows programs' images holds (arcv finds the slot and
// writes a product's own name there), into out.
void product_image_file(char out[17]);
