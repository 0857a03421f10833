#include "entry/product.h"

#include <cstring>

namespace {
constexpr char FOOTER_NOTICE[] = "Orvane (c) 1996 Orvane Software. All rights reserved.";
static_assert(sizeof FOOTER_NOTICE - 1 <= 80, "the notice fits the bottom row");
}  // namespace

void product_build_title(char buf[64], int32_t purchased) {
  std::strcpy(buf, "Orvane ");
  std::strcat(buf, purchased ? "Version 1.02" : "Version 1.02 Demo");
}

namespace {
ProductInfo edition(char title_buf[64], int32_t purchased) {
  product_build_title(title_buf, purchased);
  return ProductInfo{title_buf, "orvne10d.exe", "C:\\Games\\Orvane", "Orvane", "ORVANE", purchased,
                     FOOTER_NOTICE};
}
}  // namespace

ProductInfo product_demo_edition(char title_buf[64]) { return edition(title_buf, 0); }
ProductInfo product_sold_edition(char title_buf[64]) { return edition(title_buf, 1); }
