#pragma once
// One StatusNotifierItem: a tray icon exported at /StatusNotifierItem on a connection of its own
// under its own well-known name, registered with the tray host (the StatusNotifierWatcher)
// whenever one appears. Hidden, it gives its name up, which is how hosts learn to drop it.
// Internal to the Linux shell; main thread.
#include <gio/gio.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/dbus_menu.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/tray.hpp"

namespace tallyvane::platform::gtk {

inline constexpr const char* k_item_interface = "org.kde.StatusNotifierItem";
inline constexpr const char* k_item_path = "/StatusNotifierItem";
inline constexpr const char* k_watcher_name = "org.kde.StatusNotifierWatcher";
inline constexpr const char* k_watcher_path = "/StatusNotifierWatcher";

// The pixmap sizes the item carries: the sizes panels draw icons at.
std::vector<RgbaImage> pixmap_set(std::span<const RgbaImage> images);

struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value != nullptr) g_variant_unref(value);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

class SniItem final : public TrayIcon {
 public:
  // `pixmaps` as pixmap_set made them; `menu` may be null (no menu).
  SniItem(GDBusConnection* bus, std::string bus_name, TrayIconSettings settings, std::vector<RgbaImage> pixmaps,
          std::shared_ptr<DbusMenu> menu);
  ~SniItem() override;
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // Exports the item (and its menu) and, when visible, takes its name.
  std::expected<void, std::string> publish();

  const std::string& id() const override { return m_id; }
  bool set_tooltip(std::string_view text) override;
  bool set_images(std::span<const RgbaImage> images) override;
  bool set_visible(bool visible) override;
  bool set_label(std::string_view text) override;

 private:
  void emit(const char* signal, GVariant* parameters);
  void take_name();
  void give_name_up();
  void register_with_watcher();

  static void on_registered(GObject* bus, GAsyncResult* result, gpointer);
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self);
  static void on_name_lost(GDBusConnection*, const gchar*, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer self);

  GObjectPtr<GDBusConnection> m_bus;
  std::string m_bus_name;
  std::string m_id;
  std::string m_title;
  std::string m_tooltip;
  // Hosts read the pixmaps often: their wire form is built once per picture and kept.
  GVariantPtr m_pixmaps;
  std::shared_ptr<DbusMenu> m_menu;  // kept alive while the host may show it
  std::function<void(const TrayEvent&)> m_on_event;
  ActivationClassifier m_clicks;
  std::string m_label;
  bool m_visible = true;
  GObjectPtr<GCancellable> m_cancel;
  guint m_object_id = 0;
  guint m_name_id = 0;
  guint m_watch_id = 0;
  bool m_name_owned = false;
  bool m_watcher_present = false;
  bool m_reported_no_host = false;
};

}  // namespace tallyvane::platform::gtk
