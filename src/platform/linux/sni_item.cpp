/*
 * Exports a tray icon over D-Bus and keeps the tray host informed of it. publish() registers the
 * object, watches for the host and, when visible, claims the bus name; the item registers with the
 * host once the name is owned and the host is present, whichever comes last. Changes to tooltip,
 * picture or label are stored and signalled, and hosts read the values through on_get_property.
 * Calls from the host reach on_method_call and leave as TrayEvents through m_on_event. The
 * callbacks hold a raw pointer to the item, so its destructor has to end the watch, the name and
 * the object.
 */
#include "platform/linux/sni_item.hpp"

#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstdio>

#include "platform/linux/pixbuf_image.hpp"

namespace tallyvane::platform::gtk {
namespace {

// Hosts scale whatever they get; these are the sizes panels draw at.
constexpr std::array k_pixmap_sides{16, 22, 24, 32, 48};

// Every property a host may read answers, empty where there is nothing: hosts log each one that
// is missing (GNOME's extension "No such property IconAccessibleDesc", LXQt IconThemePath).
constexpr const char* k_item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconAccessibleDesc" type="s" access="read"/>
    <property name="AttentionAccessibleDesc" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <property name="XAyatanaOrderingIndex" type="u" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewMenu"/>
    <signal name="NewToolTip"/>
    <signal name="NewIconThemePath"><arg name="icon_theme_path" type="s"/></signal>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

// Parsed once, on the first call. If parsing fails, the null stays for later calls too, and
// publish() reports it.
GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_item_xml, nullptr);  // lives for the program
  return node != nullptr ? node->interfaces[0] : nullptr;
}

// Falls back to 400 ms when there are no default settings or the setting is not positive.
std::chrono::milliseconds double_click_time() {
  gint ms = 400;
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-double-click-time", &ms, nullptr);
  return std::chrono::milliseconds(ms > 0 ? ms : 400);
}

// Returns a full reference, not a floating one: the caller owns it and m_pixmaps releases it.
// Images that convert to no bytes are left out.
GVariant* pixmaps_variant(const std::vector<RgbaImage>& images) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& image : images) {
    std::vector<std::uint8_t> argb = argb32_network_order(image);
    if (argb.empty()) continue;
    // The array copies the bytes, so `argb` may end with this iteration. It is floating, and the
    // "@ay" below lets the builder take it over.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", image.width, image.height, bytes);
  }
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

// A floating value, unlike that of pixmaps_variant, so whatever it is passed to consumes it. The
// element type is spelled out because an empty array has no child to infer it from.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// For each side, picks the smallest image that covers it, or else the widest one, then scales it.
// From 16, 32 and 64 pixel squares, side 16 uses 16, sides 22, 24 and 32 use 32, and side 48 uses
// 64; without the 64, side 48 is enlarged from 32. The result holds all the sides or is empty.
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

// Only stores state; nothing appears on the bus before publish(). The double-click time is read
// once here, so a later change of the desktop setting does not reach this item.
SniItem::SniItem(GDBusConnection* bus, std::string bus_name, TrayIconSettings settings, std::vector<RgbaImage> pixmaps,
                 std::shared_ptr<DbusMenu> menu)
    : m_bus(add_ref(bus)),
      m_bus_name(std::move(bus_name)),
      m_id(std::move(settings.id)),
      m_title(std::move(settings.title)),
      m_tooltip(std::move(settings.tooltip)),
      m_pixmaps(pixmaps_variant(pixmaps)),
      m_menu(std::move(menu)),
      m_on_event(std::move(settings.on_event)),
      m_clicks(double_click_time()),
      m_visible(settings.visible),
      m_cancel(adopt(g_cancellable_new())) {}

// Cancels a pending registration and ends the watch before the rest goes. The name is given up
// before the object is unregistered, so hosts do not find the name without its object.
SniItem::~SniItem() {
  g_cancellable_cancel(m_cancel.get());
  if (m_watch_id != 0) g_bus_unwatch_name(m_watch_id);
  give_name_up();
  if (m_object_id != 0) g_dbus_connection_unregister_object(m_bus.get(), m_object_id);
  if (m_menu) m_menu->unexport_from(m_bus.get());
}

std::expected<void, std::string> SniItem::publish() {
  GDBusInterfaceInfo* interface = item_interface();
  if (interface == nullptr) return std::unexpected(std::string("The tray item's interface is not valid."));
  static const GDBusInterfaceVTable vtable{on_method_call, on_get_property, nullptr, {}};
  GError* raw_error = nullptr;
  // Registered before the name is requested, so a host that sees the name can already read the
  // properties. `this` is passed unowned, and the destructor unregisters the object.
  m_object_id = g_dbus_connection_register_object(m_bus.get(), k_item_path, interface, &vtable, this, nullptr,
                                                  &raw_error);
  if (m_object_id == 0) {
    GErrorPtr error(raw_error);
    return std::unexpected(std::string("The tray icon could not be put on the session bus: ") +
                           (error ? error->message : ""));
  }
  // Exported before the name is taken, so that the menu path already answers when a host follows
  // the Menu property.
  if (m_menu) m_menu->export_on(m_bus.get());
  m_watch_id = g_bus_watch_name_on_connection(m_bus.get(), k_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              on_watcher_appeared, on_watcher_vanished, this, nullptr);
  if (m_visible) take_name();
  return {};
}

// Also changes what IconAccessibleDesc answers. While the item is hidden no signal goes out, but
// the stored text is what a host reads later.
bool SniItem::set_tooltip(std::string_view text) {
  m_tooltip = std::string(text);
  emit("NewToolTip", nullptr);
  return true;
}

bool SniItem::set_images(std::span<const RgbaImage> images) {
  // Built before anything is replaced: if no full set can be made, the old picture stays and the
  // caller gets false.
  std::vector<RgbaImage> pixmaps = pixmap_set(images);
  if (pixmaps.empty()) return false;
  m_pixmaps.reset(pixmaps_variant(pixmaps));
  emit("NewIcon", nullptr);
  return true;
}

// m_visible is the wanted state and m_name_owned the actual one. Before publish() a change is only
// recorded, since take_name does nothing without a registered object; publish() then acts on the
// flag.
bool SniItem::set_visible(bool visible) {
  if (visible == m_visible) return true;
  m_visible = visible;
  if (visible) {
    take_name();
  } else {
    give_name_up();
  }
  return true;
}

bool SniItem::set_label(std::string_view text) {
  if (m_label == text) return true;
  m_label = std::string(text);
  // The second string is the guide, empty here just as XAyatanaLabelGuide answers.
  emit("XAyatanaNewLabel", g_variant_new("(ss)", m_label.c_str(), ""));
  return true;
}

// Takes over floating `parameters` on both paths. When nothing is sent they must be sunk and
// released here, or they would leak.
void SniItem::emit(const char* signal, GVariant* parameters) {
  if (m_object_id == 0 || !m_name_owned) {
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  g_dbus_connection_emit_signal(m_bus.get(), nullptr, k_item_path, k_item_interface, signal, parameters, nullptr);
}

// A non-zero m_name_id means the name was requested, not that it is owned; on_name_acquired
// reports that later. The check keeps a second request from overwriting the id needed to give the
// name up.
void SniItem::take_name() {
  if (m_name_id != 0 || m_object_id == 0) return;
  m_name_id = g_bus_own_name_on_connection(m_bus.get(), m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                           on_name_acquired, on_name_lost, this, nullptr);
}

void SniItem::give_name_up() {
  if (m_name_id == 0) return;
  g_bus_unown_name(m_name_id);
  m_name_id = 0;
  // Cleared by hand, because on_name_lost does not run for a name given up through
  // g_bus_unown_name.
  m_name_owned = false;
}

// Called from both on_name_acquired and on_watcher_appeared, and it proceeds only when both
// conditions hold. If the name comes first, the call waits for the host; if the host restarts, the
// item registers again under the name it still owns. Only the bus name is sent, as the object sits
// at the conventional path.
void SniItem::register_with_watcher() {
  if (!m_name_owned || !m_watcher_present) return;
  g_dbus_connection_call(m_bus.get(), k_watcher_name, k_watcher_path, k_watcher_name, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", m_bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, m_cancel.get(),
                         on_registered, this);
}

// Leaves its user data unused on purpose: a cancelled call still completes, possibly after the
// item is destroyed. Cancellation is expected then and is not logged.
void SniItem::on_registered(GObject* bus, GAsyncResult* result, gpointer) {
  GError* raw_error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error);
  GErrorPtr error(raw_error);
  if (reply != nullptr) {
    g_variant_unref(reply);
  } else if (error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    std::fprintf(stderr, "Tallyvane: the tray host did not take the tray icon: %s\n", error->message);
  }
}

void SniItem::on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  item->m_name_owned = true;
  item->register_with_watcher();
}

// m_name_id stays set because the request still stands, so on_name_acquired may run again later.
void SniItem::on_name_lost(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<SniItem*>(self)->m_name_owned = false;
}

// A host that starts, or starts again (a desktop shell restart), learns of the icon anew.
void SniItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  item->m_watcher_present = true;
  item->register_with_watcher();
}

// Keeps the name, so that on_watcher_appeared can register at once when a host returns.
void SniItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<SniItem*>(self)->m_watcher_present = false;
}

void SniItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  std::string_view name = method;
  std::optional<TrayEvent> event;
  if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") {
    gint32 x = 0;
    gint32 y = 0;
    // GDBus has checked the arguments against the interface XML, where all three methods take two
    // integers.
    g_variant_get(parameters, "(ii)", &x, &y);
    if (name == "Activate") {
      event = item->m_clicks.activate(std::chrono::steady_clock::now(), x, y);
    } else {
      // Coordinates of (0, 0) are taken as no position given. A click at (0, 20) keeps its point,
      // since only both being zero counts.
      event = TrayEvent{TrayEventKind::click, name == "ContextMenu" ? MouseButton::right : MouseButton::middle, true,
                        x != 0 || y != 0 ? std::optional(ScreenPoint{x, y}) : std::nullopt};
    }
  }
  // Scroll also ends here, answered but without an event. The reply goes out before the handler
  // runs, so the host does not wait for it.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (event && item->m_on_event) item->m_on_event(*event);
}

// GDBus consumes the returned value, whether floating or a full reference. Returning null requires
// `error` to be set, as the last lines do for an unknown name.
GVariant* SniItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  std::string_view name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(item->m_id.c_str());
  if (name == "Title") return g_variant_new_string(item->m_title.c_str());
  // Hidden is off the bus, never "Passive": some hosts show passive items all the same.
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // Hosts prefer a theme icon over pixmaps; the pixmaps carry live content, so no names.
  if (name == "IconName" || name == "IconThemePath" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName" || name == "AttentionAccessibleDesc" || name == "XAyatanaLabelGuide") {
    return g_variant_new_string("");
  }
  // Takes an extra reference, because the one returned is dropped after the reply and m_pixmaps
  // must keep its own.
  if (name == "IconPixmap") return g_variant_ref(item->m_pixmaps.get());
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  if (name == "IconAccessibleDesc") return g_variant_new_string(item->m_tooltip.c_str());
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), item->m_tooltip.c_str(), "");
  // False tells hosts that the item handles activation itself and is more than a menu.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // An object path cannot be an empty string, so "/" stands for no menu.
  if (name == "Menu") return g_variant_new_object_path(item->m_menu ? k_menu_path : "/");
  if (name == "XAyatanaLabel") return g_variant_new_string(item->m_label.c_str());
  if (name == "XAyatanaOrderingIndex") return g_variant_new_uint32(0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return nullptr;
}

}  // namespace tallyvane::platform::gtk
