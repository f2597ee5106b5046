#include <cstdio>
#include <cstring>

#include "app/product_info.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%.*s %.*s\n", static_cast<int>(tallyvane::product::k_name.size()), tallyvane::product::k_name.data(),
                static_cast<int>(tallyvane::product::k_version.size()), tallyvane::product::k_version.data());
    return 0;
  }
  std::fputs("tallyvane: the desktop shell is not part of this build yet\n", stderr);
  return 1;
}
