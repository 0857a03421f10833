// The product configuration as the tests reach it: the sold edition, which no installer
// program builds, and the file-name slot itself.
#pragma once
#include "entry/product.h"

ProductInfo product_sold_edition(char title_buf[64]);

// The slot arcv finds in the DOS and Windows programs' images.
extern ProductFileSlot product_file_slot;
