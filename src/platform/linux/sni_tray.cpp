#include "platform/linux/sni_tray.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/pixbuf_image.hpp"

namespace tallyvane::platform::gtk {
namespace {

constexpr const char* k_item_interface = "org.kde.StatusNotifierItem";
constexpr const char* k_item_path = "/StatusNotifierItem";
constexpr const char* k_menu_path = "/MenuBar";
constexpr const char* k_watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* k_watcher_path = "/StatusNotifierWatcher";

// Hosts scale whatever they get; these are the sizes panels draw at.
constexpr std::array k_pixmap_sides{16, 22, 24, 32, 48};

constexpr const char* k_item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const {
    if (info != nullptr) g_dbus_node_info_unref(info);
  }
};

// Menu labels mark an access key with "_"; ours have none, so a literal one is doubled.
std::string menu_label(std::string_view text) {
  std::string label;
  label.reserve(text.size());
  for (char c : text) {
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

class DbusMenu final : public TrayMenu {
 public:
  DbusMenu(bool exported, std::vector<TrayMenuItem> items, std::function<void(std::string_view)> on_item)
      : m_root(adopt(dbusmenu_menuitem_new())), m_on_item(std::move(on_item)) {
    dbusmenu_menuitem_property_set(m_root.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    for (auto& spec : items) {
      GObjectPtr<DbusmenuMenuitem> item = adopt(dbusmenu_menuitem_new());
      if (spec.separator) {
        dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, menu_label(spec.text).c_str());
        dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, spec.enabled);
        g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated), this);
      }
      if (spec.shown) dbusmenu_menuitem_child_append(m_root.get(), item.get());
      m_items.push_back({std::move(spec.id), std::move(item)});
    }
    if (exported) {
      m_server = adopt(dbusmenu_server_new(k_menu_path));
      dbusmenu_server_set_root(m_server.get(), m_root.get());
    }
  }

  ~DbusMenu() override {
    for (auto& entry : m_items) g_signal_handlers_disconnect_by_data(entry.item.get(), this);
  }

  bool set_text(std::string_view id, std::string_view text) override {
    for (auto& entry : m_items) {
      if (!entry.id.empty() && entry.id == id) {
        return dbusmenu_menuitem_property_set(entry.item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                              menu_label(text).c_str());
      }
    }
    return false;
  }

  const char* path() const { return m_server ? k_menu_path : "/"; }

 private:
  struct Entry {
    std::string id;
    GObjectPtr<DbusmenuMenuitem> item;
  };

  static void on_activated(DbusmenuMenuitem* item, guint, gpointer self) {
    auto* menu = static_cast<DbusMenu*>(self);
    for (const auto& entry : menu->m_items) {
      if (entry.item.get() == item) {
        if (menu->m_on_item) menu->m_on_item(entry.id);
        return;
      }
    }
  }

  GObjectPtr<DbusmenuMenuitem> m_root;
  GObjectPtr<DbusmenuServer> m_server;
  std::vector<Entry> m_items;
  std::function<void(std::string_view)> m_on_item;
};

std::chrono::milliseconds double_click_time() {
  gint ms = 400;
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-double-click-time", &ms, nullptr);
  return std::chrono::milliseconds(ms > 0 ? ms : 400);
}

GVariant* pixmaps_variant(const std::vector<RgbaImage>& images) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& image : images) {
    std::vector<std::uint8_t> argb = argb32_network_order(image);
    if (argb.empty()) continue;
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", image.width, image.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// The sizes hosts draw at, each scaled from the smallest image that is at least as large.
std::vector<RgbaImage> pixmap_set(std::span<const RgbaImage> images) {
  std::vector<RgbaImage> set;
  for (int side : k_pixmap_sides) {
    const RgbaImage* best = nullptr;
    for (const auto& image : images) {
      if (!is_well_formed(image)) continue;
      bool large_enough = image.width >= side && image.height >= side;
      bool best_large_enough = best != nullptr && best->width >= side && best->height >= side;
      if (best == nullptr || (large_enough && (!best_large_enough || image.width < best->width)) ||
          (!large_enough && !best_large_enough && image.width > best->width)) {
        best = &image;
      }
    }
    if (best == nullptr) return {};
    RgbaImage scaled = scaled_square(*best, side);
    if (!is_well_formed(scaled)) return {};
    set.push_back(std::move(scaled));
  }
  return set;
}

class SniIcon final : public TrayIcon {
 public:
  SniIcon(GDBusConnection* bus, TrayIconSettings settings, std::vector<RgbaImage> pixmaps, std::string menu_path)
      : m_bus(add_ref(bus)),
        m_id(std::move(settings.id)),
        m_title(std::move(settings.title)),
        m_tooltip(std::move(settings.tooltip)),
        m_pixmaps(std::move(pixmaps)),
        m_menu(std::move(settings.menu)),
        m_menu_path(std::move(menu_path)),
        m_on_event(std::move(settings.on_event)),
        m_clicks(double_click_time()),
        m_bus_name("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"),
        m_cancel(adopt(g_cancellable_new())) {}

  ~SniIcon() override {
    g_cancellable_cancel(m_cancel.get());
    if (m_watch_id != 0) g_bus_unwatch_name(m_watch_id);
    if (m_name_id != 0) g_bus_unown_name(m_name_id);
    if (m_object_id != 0) g_dbus_connection_unregister_object(m_bus.get(), m_object_id);
  }

  std::expected<void, std::string> publish() {
    GError* raw_error = nullptr;
    m_node.reset(g_dbus_node_info_new_for_xml(k_item_xml, &raw_error));
    if (!m_node) {
      GErrorPtr error(raw_error);
      return std::unexpected(std::string("The tray item's interface is not valid: ") + (error ? error->message : ""));
    }
    static const GDBusInterfaceVTable vtable{on_method_call, on_get_property, nullptr, {}};
    m_object_id = g_dbus_connection_register_object(m_bus.get(), k_item_path, m_node->interfaces[0], &vtable, this,
                                                    nullptr, &raw_error);
    if (m_object_id == 0) {
      GErrorPtr error(raw_error);
      return std::unexpected(std::string("The tray icon could not be put on the session bus: ") +
                             (error ? error->message : ""));
    }
    m_name_id = g_bus_own_name_on_connection(m_bus.get(), m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                             on_name_acquired, nullptr, this, nullptr);
    m_watch_id = g_bus_watch_name_on_connection(m_bus.get(), k_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                on_watcher_appeared, on_watcher_vanished, this, nullptr);
    return {};
  }

  const std::string& id() const override { return m_id; }

  bool set_tooltip(std::string_view text) override {
    m_tooltip = std::string(text);
    emit("NewToolTip", nullptr);
    return true;
  }

  bool set_images(std::span<const RgbaImage> images) override {
    std::vector<RgbaImage> pixmaps = pixmap_set(images);
    if (pixmaps.empty()) return false;
    m_pixmaps = std::move(pixmaps);
    emit("NewIcon", nullptr);
    return true;
  }

  bool set_visible(bool visible) override {
    m_visible = visible;
    emit("NewStatus", g_variant_new("(s)", status()));
    return true;
  }

  bool set_label(std::string_view text) override {
    m_label = std::string(text);
    emit("XAyatanaNewLabel", g_variant_new("(ss)", m_label.c_str(), ""));
    return true;
  }

  bool set_overlay(std::span<const RgbaImage> images) override {
    for (const auto& image : images) {
      if (!is_well_formed(image)) return false;
    }
    m_overlay.assign(images.begin(), images.end());
    emit("NewOverlayIcon", nullptr);
    return true;
  }

 private:
  const char* status() const { return m_visible ? "Active" : "Passive"; }

  void emit(const char* signal, GVariant* parameters) {
    if (!m_bus || m_object_id == 0) {
      if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
      return;
    }
    g_dbus_connection_emit_signal(m_bus.get(), nullptr, k_item_path, k_item_interface, signal, parameters, nullptr);
  }

  void register_with_watcher() {
    if (!m_name_owned || !m_watcher_present) return;
    g_dbus_connection_call(m_bus.get(), k_watcher_name, k_watcher_path, k_watcher_name, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", m_bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           m_cancel.get(), on_registered, this);
  }

  static void on_registered(GObject* bus, GAsyncResult* result, gpointer) {
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error);
    GErrorPtr error(raw_error);
    if (reply != nullptr) {
      g_variant_unref(reply);
    } else if (error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      std::fprintf(stderr, "Tallyvane: the tray host did not take the tray icon: %s\n", error->message);
    }
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
    auto* icon = static_cast<SniIcon*>(self);
    icon->m_name_owned = true;
    icon->register_with_watcher();
  }

  // A host that starts, or starts again (a desktop shell restart), learns of the icon anew.
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* icon = static_cast<SniIcon*>(self);
    icon->m_watcher_present = true;
    icon->register_with_watcher();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* icon = static_cast<SniIcon*>(self);
    icon->m_watcher_present = false;
    if (!icon->m_reported_no_host) {
      icon->m_reported_no_host = true;
      std::fputs("Tallyvane: no tray host is running (no StatusNotifierWatcher on the session bus); the tray icon "
                 "appears when one starts.\n",
                 stderr);
    }
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* icon = static_cast<SniIcon*>(self);
    std::string_view name = method;
    std::optional<TrayEvent> event;
    if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") {
      gint32 x = 0;
      gint32 y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      if (name == "Activate") {
        event = icon->m_clicks.activate(std::chrono::steady_clock::now(), x, y);
      } else {
        event = TrayEvent{TrayEventKind::click, name == "ContextMenu" ? MouseButton::right : MouseButton::middle, true,
                          x != 0 || y != 0 ? std::optional(ScreenPoint{x, y}) : std::nullopt};
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (event && icon->m_on_event) icon->m_on_event(*event);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer self) {
    auto* icon = static_cast<SniIcon*>(self);
    std::string_view name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(icon->m_id.c_str());
    if (name == "Title") return g_variant_new_string(icon->m_title.c_str());
    if (name == "Status") return g_variant_new_string(icon->status());
    if (name == "WindowId") return g_variant_new_int32(0);
    // Hosts prefer a theme icon over pixmaps; the pixmaps carry live content, so no names.
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName" || name == "XAyatanaLabelGuide") {
      return g_variant_new_string("");
    }
    if (name == "IconPixmap") return pixmaps_variant(icon->m_pixmaps);
    if (name == "OverlayIconPixmap") return pixmaps_variant(icon->m_overlay);
    if (name == "AttentionIconPixmap") return pixmaps_variant({});
    if (name == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), icon->m_tooltip.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(icon->m_menu_path.c_str());
    if (name == "XAyatanaLabel") return g_variant_new_string(icon->m_label.c_str());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    return nullptr;
  }

  GObjectPtr<GDBusConnection> m_bus;
  std::string m_id;
  std::string m_title;
  std::string m_tooltip;
  std::vector<RgbaImage> m_pixmaps;
  std::shared_ptr<TrayMenu> m_menu;  // kept alive while the host may show it
  std::string m_menu_path;
  std::function<void(const TrayEvent&)> m_on_event;
  ActivationClassifier m_clicks;
  std::string m_label;
  std::vector<RgbaImage> m_overlay;  // the badge for hosts that draw no label
  bool m_visible = true;
  std::string m_bus_name;
  GObjectPtr<GCancellable> m_cancel;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> m_node;
  guint m_object_id = 0;
  guint m_name_id = 0;
  guint m_watch_id = 0;
  bool m_name_owned = false;
  bool m_watcher_present = false;
  bool m_reported_no_host = false;
};

class StatusNotifierTray final : public Tray {
 public:
  StatusNotifierTray() {
    GError* raw_error = nullptr;
    m_bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    GErrorPtr error(raw_error);
    if (!m_bus) {
      std::fprintf(stderr, "Tallyvane: no session bus (%s); the tray icon cannot be shown.\n",
                   error ? error->message : "unknown reason");
    }
  }

  ~StatusNotifierTray() override {
    m_icons.clear();  // before the menus they show
  }

  std::expected<std::shared_ptr<TrayMenu>, std::string> create_menu(
      std::vector<TrayMenuItem> items, std::function<void(std::string_view)> on_item) override {
    if (m_menus_made > 0) return std::unexpected(std::string("The tray has one menu on this desktop."));
    ++m_menus_made;
    return std::make_shared<DbusMenu>(static_cast<bool>(m_bus), std::move(items), std::move(on_item));
  }

  std::expected<TrayIcon*, std::string> create_icon(TrayIconSettings settings) override {
    // One item per program: hosts look for it at the one well-known object path.
    if (!m_icons.empty()) return std::unexpected(std::string("The tray has one icon per program on this desktop."));
    std::vector<RgbaImage> pixmaps = pixmap_set(settings.images);
    if (pixmaps.empty()) return std::unexpected(std::string("The tray icon's image is not usable."));
    auto* menu = dynamic_cast<DbusMenu*>(settings.menu.get());
    std::string menu_path = menu != nullptr ? menu->path() : "/";
    auto icon = std::make_unique<SniIcon>(m_bus.get(), std::move(settings), std::move(pixmaps), std::move(menu_path));
    if (m_bus) {
      if (auto published = icon->publish(); !published) return std::unexpected(published.error());
    }
    m_icons.push_back(std::move(icon));
    return m_icons.back().get();
  }

  TrayIcon* find_icon(std::string_view id) override {
    for (auto& icon : m_icons) {
      if (icon->id() == id) return icon.get();
    }
    return nullptr;
  }

 private:
  GObjectPtr<GDBusConnection> m_bus;
  int m_menus_made = 0;
  std::vector<std::unique_ptr<SniIcon>> m_icons;
};

}  // namespace

std::unique_ptr<Tray> make_status_notifier_tray() { return std::make_unique<StatusNotifierTray>(); }

}  // namespace tallyvane::platform::gtk
