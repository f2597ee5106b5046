/*
 * Publishes tray icons as items on the D-Bus session bus and keeps track of which program shows
 * them. Creating an icon checks its id and images, picks a bus connection, publishes the item and
 * only then stores it. Separately, a watch on the watcher's bus name drives the host: when an
 * owner appears, the bus is asked for its process id, /proc turns that into a name, and the
 * listener hears of the change; when the owner vanishes, the host is cleared.
 */
#include "platform/linux/sni_tray.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/dbus_menu.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/sni_item.hpp"

namespace tallyvane::platform::gtk {
namespace {

// A process name is at most 15 bytes (TASK_COMM_LEN); read a little more and no further.
constexpr std::streamsize k_max_process_name = 64;

std::optional<std::string> process_name(guint32 pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name(static_cast<std::size_t>(k_max_process_name), '\0');
  // A read shorter than the buffer sets the stream's fail state although bytes arrived, so only a
  // failure with no bytes counts. For "plasmashell" and its newline, gcount is 12; the name is cut
  // to 12 bytes and then loses the newline.
  if (!comm.read(name.data(), k_max_process_name) && comm.gcount() <= 0) return std::nullopt;
  name.resize(static_cast<std::size_t>(comm.gcount()));
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  if (name.empty()) return std::nullopt;
  return name;
}

// The second and later icons get a connection of their own: hosts find an item at
// /StatusNotifierItem of the name it registered, and one connection has that path once.
GObjectPtr<GDBusConnection> private_session_connection() {
  GError* raw_error = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr address_error(raw_error);
  if (!address) return {};
  raw_error = nullptr;
  // Opened by address because g_bus_get_sync would hand back the one connection the process
  // shares. The message bus flag makes GIO say Hello to the bus, without which the connection gets
  // no unique name.
  GObjectPtr<GDBusConnection> bus = adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!bus) {
    std::fprintf(stderr, "Tallyvane: a second tray icon could not reach the session bus: %s\n",
                 error ? error->message : "unknown reason");
  }
  return bus;
}

class StatusNotifierTray final : public Tray {
 public:
  StatusNotifierTray() : m_cancel(adopt(g_cancellable_new())) {
    GError* raw_error = nullptr;
    m_bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    GErrorPtr error(raw_error);
    if (!m_bus) {
      std::fprintf(stderr, "Tallyvane: no session bus (%s); the tray icon cannot be shown.\n",
                   error ? error->message : "unknown reason");
      return;
    }
    // GIO first reports the present state, so one of the two handlers runs even if the watcher
    // never starts or stops.
    m_watch_id = g_bus_watch_name_on_connection(m_bus.get(), k_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                on_watcher_appeared, on_watcher_vanished, this, nullptr);
  }

  ~StatusNotifierTray() override {
    // A process id call still under way calls back after this object is gone. Cancelling makes it
    // end with the error that on_host_pid checks before it touches the tray.
    g_cancellable_cancel(m_cancel.get());
    if (m_watch_id != 0) g_bus_unwatch_name(m_watch_id);
    m_icons.clear();  // before the menu they show and their connections
    // The connection in m_bus is not closed here, since GIO shares it across the process.
    for (auto& bus : m_private_buses) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  }

  std::expected<std::shared_ptr<TrayMenu>, std::string> create_menu(
      std::vector<TrayMenuItem> items, std::function<void(std::string_view)> on_item) override {
    // The count never goes down, so a second menu is refused even after the first is released.
    if (m_menus_made > 0) return std::unexpected(std::string("The tray has one menu on this desktop."));
    ++m_menus_made;
    return std::make_shared<DbusMenu>(std::move(items), std::move(on_item));
  }

  std::expected<TrayIcon*, std::string> create_icon(TrayIconSettings settings) override {
    if (find_icon(settings.id) != nullptr) return std::unexpected("A tray icon \"" + settings.id + "\" exists already.");
    std::vector<RgbaImage> pixmaps = pixmap_set(settings.images);
    if (pixmaps.empty()) return std::unexpected(std::string("The tray icon's image is not usable."));
    auto menu = std::dynamic_pointer_cast<DbusMenu>(settings.menu);
    // Process 4242 names its first two icons with the endings -4242-1 and -4242-2. Icons leave the
    // list only in the destructor, so a number in use is not given out again.
    const std::string bus_name =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(m_icons.size() + 1);
    GDBusConnection* bus = m_bus.get();
    if (bus != nullptr && !m_icons.empty()) {
      GObjectPtr<GDBusConnection> own = private_session_connection();
      if (!own) return std::unexpected(std::string("The tray icon could not be put on the session bus."));
      bus = own.get();
      // The raw pointer in bus stays valid after the move, as the vector now holds the connection.
      m_private_buses.push_back(std::move(own));
    }
    auto icon = std::make_unique<SniItem>(bus, bus_name, std::move(settings), std::move(pixmaps), std::move(menu));
    if (bus != nullptr) {
      if (auto published = icon->publish(); !published) return std::unexpected(published.error());
    }
    m_icons.push_back(std::move(icon));
    // The tray keeps ownership. The pointer survives growth of the vector, which moves only the
    // unique_ptrs, and ends with the tray.
    return m_icons.back().get();
  }

  TrayIcon* find_icon(std::string_view id) override {
    for (auto& icon : m_icons) {
      if (icon->id() == id) return icon.get();
    }
    return nullptr;
  }

  std::optional<std::string> host_program() const override { return m_host; }

  // Replaces any earlier listener and does not call the new one for the present host.
  void on_host_changed(std::function<void()> listener) override { m_host_listener = std::move(listener); }

 private:
  // The new host is stored before the listener runs, so a listener that asks host_program sees it.
  // A repeated value is silent.
  void set_host(std::optional<std::string> host) {
    if (host == m_host) return;
    m_host = std::move(host);
    if (m_host_listener) m_host_listener();
  }

  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    // Asks about the owner's unique name, so the answer concerns the connection that appeared and
    // not a later holder of the watcher's name. The "(u)" type turns a reply of another shape into
    // an error.
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", owner), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, tray->m_cancel.get(), on_host_pid, tray);
  }

  static void on_host_pid(GObject* bus, GAsyncResult* result, gpointer self) {
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error);
    GErrorPtr error(raw_error);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the tray is gone
    auto* tray = static_cast<StatusNotifierTray*>(self);
    std::optional<std::string> host;
    if (reply != nullptr) {
      guint32 pid = 0;
      g_variant_get(reply, "(u)", &pid);
      g_variant_unref(reply);
      host = process_name(pid);
    }
    // A failed call or an unreadable process name arrives here as an empty host, which replaces
    // the name of an earlier one.
    tray->set_host(std::move(host));
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    if (!tray->m_reported_no_host) {
      tray->m_reported_no_host = true;
      std::fputs("Tallyvane: no tray host is running (no StatusNotifierWatcher on the session bus); the tray icon "
                 "appears when one starts.\n",
                 stderr);
    }
    tray->set_host(std::nullopt);
  }

  GObjectPtr<GDBusConnection> m_bus;
  GObjectPtr<GCancellable> m_cancel;
  std::vector<GObjectPtr<GDBusConnection>> m_private_buses;
  int m_menus_made = 0;
  std::vector<std::unique_ptr<SniItem>> m_icons;
  // Zero means no watch was set up, as when there is no session bus.
  guint m_watch_id = 0;
  std::optional<std::string> m_host;
  std::function<void()> m_host_listener;
  // Never cleared, so a watcher that restarts does not repeat the message.
  bool m_reported_no_host = false;
};

}  // namespace

std::unique_ptr<Tray> make_status_notifier_tray() { return std::make_unique<StatusNotifierTray>(); }

}  // namespace tallyvane::platform::gtk
