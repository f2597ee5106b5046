// Drives the desktop layer's notifier and badge painter for the tests, one step per process.
//   desktop_probe permission                 prints the permission name
//   desktop_probe notify <title> <body>      prints "shown" or "failed: <reason>"
//   desktop_probe badge <text> <side>        prints "covered <pixels> columns <first>..<last>" or "failed: <reason>"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/tray_badge.hpp"
#include "desktop/usage_notices.hpp"
#include "platform/linux/libnotify_notifier.hpp"
#include "platform/linux/pango_text_raster.hpp"

namespace {

using namespace tallyvane;

std::shared_ptr<platform::Notifier> notifier() {
  return platform::gtk::make_libnotify_notifier("Tallyvane", "app.tallyvane.desktop", platform::process_environment());
}

int badge(const char* text, int side) {
  auto rasterizer = platform::gtk::make_pango_text_rasterizer();
  auto image = desktop::paint_badge_image(text, side, *rasterizer);
  if (!image) {
    std::printf("failed: %s\n", image.error().c_str());
    return 1;
  }
  int covered = 0;
  int first = side;
  int last = -1;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      if (image->pixels[static_cast<std::size_t>((y * image->width + x) * 4 + 3)] == 0) continue;
      ++covered;
      first = std::min(first, x);
      last = std::max(last, x);
    }
  }
  std::printf("covered %d columns %d..%d\n", covered, first, last);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view step = argc > 1 ? argv[1] : "";
  if (step == "permission" && argc == 2) {
    std::printf("%s\n", std::string(desktop::permission_state_name(notifier()->permission())).c_str());
    return 0;
  }
  if (step == "notify" && argc == 4) {
    auto shown = notifier()->show(argv[2], argv[3]);
    if (!shown) {
      std::printf("failed: %s\n", shown.error().c_str());
      return 1;
    }
    std::printf("shown\n");
    return 0;
  }
  if (step == "badge" && argc == 4) return badge(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "desktop_probe: unknown step\n");
  return 2;
}
