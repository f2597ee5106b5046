#pragma once
// The notification-area icon and its menu as the application sees them. No toolkit or D-Bus
// type appears here; src/platform/linux/ implements it as a StatusNotifierItem with a
// com.canonical.dbusmenu menu. Main thread, like the rest of the shell.
//
// With no tray host running the icon still exists: it shows up as soon as a host starts, and
// again after a host restarts.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.hpp"
#include "util/clock.hpp"

namespace tallyvane::platform {

// 4 bytes per pixel in the order red, green, blue, alpha (not premultiplied), rows from the top.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const RgbaImage&) const = default;
};

// Sides of 1 to k_max_image_side pixels and exactly 4 bytes for each pixel.
bool is_well_formed(const RgbaImage& image);
inline constexpr int k_max_image_side = 1024;

// The pixels as StatusNotifierItem pixmaps carry them: ARGB32 in network byte order, that is the
// bytes alpha, red, green, blue per pixel. Empty when the image is not well formed.
std::vector<std::uint8_t> argb32_network_order(const RgbaImage& image);

enum class TrayEventKind { click, double_click };
enum class MouseButton { left, right, middle };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  bool button_up = true;  // clicks are reported once the button is released
  // Where the user clicked, physical screen pixels; none when the host did not say.
  std::optional<ScreenPoint> position;
  bool operator==(const TrayEvent&) const = default;
};

// Tray hosts report a left click as Activate(x, y) and have no double click of their own (some
// call Activate only on a double click, some on every click). Two activations within the
// desktop's double-click time make a double click; the one after that is a click again.
// Hosts that cannot tell where the icon is pass (0, 0): that is no position.
class ActivationClassifier {
 public:
  explicit ActivationClassifier(std::chrono::milliseconds double_click_time) : m_double_click_time(double_click_time) {}
  TrayEvent activate(util::SteadyTime now, int x, int y);

 private:
  std::chrono::milliseconds m_double_click_time;
  std::optional<util::SteadyTime> m_last_click;
};

struct TrayMenuItem {
  std::string id;  // what the menu's handler receives; empty for a separator
  std::string text;
  bool enabled = true;
  // An item that is not shown still exists and can be relabelled, so that it shows the current
  // texts should a later build show it.
  bool shown = true;
  bool separator = false;
};

class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
  // Relabels the item with this id, shown or not; false when the menu has no such item.
  virtual bool set_text(std::string_view id, std::string_view text) = 0;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  // Each returns false when the icon could not take the change.
  virtual bool set_tooltip(std::string_view text) = 0;
  // One image or a few sizes of it; the host picks the size it draws.
  virtual bool set_images(std::span<const RgbaImage> images) = 0;
  // A hidden icon leaves the tray altogether: hosts drop it rather than keep an empty cell.
  virtual bool set_visible(bool visible) = 0;
  // A short text the host draws beside the icon (empty: none). Hosts without labels ignore it.
  virtual bool set_label(std::string_view text) = 0;
};

struct TrayIconSettings {
  std::string id;     // also the item's id towards the host
  std::string title;  // the application's name
  std::string tooltip;
  std::vector<RgbaImage> images;
  std::shared_ptr<TrayMenu> menu;  // shown by the host on a right click
  std::function<void(const TrayEvent&)> on_event;
  bool visible = true;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Items top to bottom; `on_item` receives the id of the item the user chose.
  virtual std::expected<std::shared_ptr<TrayMenu>, std::string> create_menu(
      std::vector<TrayMenuItem> items, std::function<void(std::string_view item_id)> on_item) = 0;
  // Icons stand in the host's tray in the order they were created (hosts may reorder them).
  virtual std::expected<TrayIcon*, std::string> create_icon(TrayIconSettings settings) = 0;
  virtual TrayIcon* find_icon(std::string_view id) = 0;
  // The program that runs the tray host, by its process name ("gnome-shell", "xfce4-panel"); none
  // while no host runs or it cannot be told.
  virtual std::optional<std::string> host_program() const = 0;
  // Called whenever host_program changes (a host starts, quits or is replaced).
  virtual void on_host_changed(std::function<void()> listener) = 0;
};

}  // namespace tallyvane::platform
