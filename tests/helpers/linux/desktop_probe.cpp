// Drives the desktop layer's notifier and badge painter for the tests, one step per process.
//   desktop_probe permission                 prints the permission name
//   desktop_probe notify <title> <body>      prints "shown" or "failed: <reason>"
//   desktop_probe badge <text> <side>        prints "strokes rows <first>..<last> columns <first>..<last>"
//                                            or "failed: <reason>"
//   desktop_probe open-settings              prints "opened" or "not opened" (the desktop's notification settings)
//   desktop_probe file-folder <save|open>    needs an X display; prints the folder the file dialog starts in
//   desktop_probe shortcuts <step>...        needs an X display; one line per step:
//     register:<shortcut> / unregister:<shortcut>   "register ok" or "register failed"
//     grab-elsewhere:<shortcut>                     another X client grabs the keys first
//     press:<shortcut>                              types the keys; "press <handler calls>"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/panel_shortcut.hpp"
#include "desktop/tray_badge.hpp"
#include "desktop/usage_notices.hpp"
#include "platform/linux/file_chooser.hpp"
#include "platform/linux/keybinder_shortcuts.hpp"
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
  // The strokes: opaque pixels far lighter than the dark pill under them.
  desktop::Mask strokes{image->width, image->height,
                        std::vector<std::uint8_t>(static_cast<std::size_t>(image->width * image->height))};
  for (std::size_t i = 0; i < strokes.coverage.size(); ++i) {
    const std::uint8_t* pixel = &image->pixels[i * 4];
    if (pixel[3] == 255 && pixel[0] >= 160) strokes.coverage[i] = 255;
  }
  auto ink = desktop::ink_box(strokes);
  if (!ink) {
    std::printf("failed: no strokes\n");
    return 1;
  }
  std::printf("strokes rows %d..%d columns %d..%d\n", ink->top, ink->bottom - 1, ink->left, ink->right - 1);
  return 0;
}

// Runs the main loop for a while, so that key events reach the grabs.
void pump(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10'000);
  }
}

// Another program on the same display: a connection of its own.
class OtherClient {
 public:
  OtherClient() : m_display(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (m_display != nullptr) XCloseDisplay(m_display);
  }
  unsigned modifiers(const platform::KeyCombination& keys) const {
    return ControlMask | (keys.shift ? ShiftMask : 0u) | (keys.alt ? Mod1Mask : 0u);
  }
  KeyCode code(const platform::KeyCombination& keys) const {
    return XKeysymToKeycode(m_display, XK_a + (keys.letter - 'A'));
  }
  void grab(const platform::KeyCombination& keys) {
    XGrabKey(m_display, code(keys), modifiers(keys), DefaultRootWindow(m_display), True, GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
  }
  void type(const platform::KeyCombination& keys) {
    std::vector<KeyCode> held{XKeysymToKeycode(m_display, XK_Control_L)};
    if (keys.shift) held.push_back(XKeysymToKeycode(m_display, XK_Shift_L));
    if (keys.alt) held.push_back(XKeysymToKeycode(m_display, XK_Alt_L));
    for (KeyCode key : held) XTestFakeKeyEvent(m_display, key, True, 0);
    XTestFakeKeyEvent(m_display, code(keys), True, 0);
    XTestFakeKeyEvent(m_display, code(keys), False, 0);
    for (auto key = held.rbegin(); key != held.rend(); ++key) XTestFakeKeyEvent(m_display, *key, False, 0);
    XSync(m_display, False);
  }
  bool open() const { return m_display != nullptr; }

 private:
  Display* m_display;
};

int shortcuts(int argc, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::printf("failed: no display\n");
    return 1;
  }
  OtherClient other;
  if (!other.open()) {
    std::printf("failed: no second connection\n");
    return 1;
  }
  auto facility = platform::gtk::make_keybinder_shortcuts();
  int presses = 0;
  facility->set_handler([&presses] { ++presses; });
  for (int i = 2; i < argc; ++i) {
    const std::string_view step = argv[i];
    const auto colon = step.find(':');
    const std::string_view action = step.substr(0, colon);
    auto keys = desktop::parse_panel_shortcut(colon == std::string_view::npos ? "" : step.substr(colon + 1));
    if (!keys) {
      std::printf("failed: bad step\n");
      return 2;
    }
    if (action == "register" || action == "unregister") {
      auto done = action == "register" ? facility->register_shortcut(*keys) : facility->unregister_shortcut(*keys);
      std::printf("%.*s %s\n", static_cast<int>(action.size()), action.data(), done ? "ok" : "failed");
    } else if (action == "grab-elsewhere") {
      other.grab(*keys);
      std::printf("grab-elsewhere ok\n");
    } else if (action == "press") {
      const int before = presses;
      pump(std::chrono::milliseconds(100));
      other.type(*keys);
      pump(std::chrono::milliseconds(500));
      std::printf("press %d\n", presses - before);
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view step = argc > 1 ? argv[1] : "";
  if (step == "permission" && argc == 2) {
    std::printf("%s\n", std::string(desktop::permission_state_name(notifier()->permission({}))).c_str());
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
  if (step == "open-settings" && argc == 2) {
    std::printf("%s\n", notifier()->open_settings() ? "opened" : "not opened");
    return 0;
  }
  if (step == "shortcuts") return shortcuts(argc, argv);
  if (step == "file-folder" && argc == 3) {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    platform::FileDialogRequest request;
    request.mode = std::string_view(argv[2]) == "save" ? platform::FileDialogMode::save : platform::FileDialogMode::open;
    request.title = "Probe";
    request.default_name = "probe.json";
    request.filter_name = "JSON";
    request.filter_extension = "json";
    auto chooser = platform::gtk::make_file_chooser(nullptr, request);
    // The dialog reads its folder once it is shown: look for up to 5 s.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser.get()));
    char* folder = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (folder == nullptr && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser.get()));
    }
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser.get()));
    std::printf("%s\n", folder == nullptr ? "(none)" : folder);
    g_free(folder);
    return 0;
  }
  std::fprintf(stderr, "desktop_probe: unknown step\n");
  return 2;
}
