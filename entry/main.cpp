// The installer's entry point: binds the platform's services and display, builds this product's configuration and
// hands it to the generic install sequence.
#include "entry/final_exit.h"
#include "entry/product.h"
#include "install/install.h"
#include "platform/binding.h"
#include "platform/system.h"

int main(int, char**, char**) {
  system_bind(platform_native_system());
  platform_bind(platform_native_binding());
  char title[64];
  ProductInfo p = product_demo_edition(title);
  run_install_sequence(p, fatal_exit);
}
