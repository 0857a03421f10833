// The installer's entry point: binds the terminal, builds this product's configuration and
// hands it to the generic install sequence.
#include "entry/product.h"
#include "install/install.h"
#include "platform/binding.h"

int main(int, char**, char**) {
  platform_bind(platform_native_binding());
  char title[64];
  ProductInfo p = product_demo_edition(title);
  run_install_sequence(p.title, p.archive_file, p.default_dir, p.name, p.command, p.purchased);
}
