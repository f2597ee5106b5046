#pragma once
// The tray menu served as com.canonical.dbusmenu, the protocol tray hosts draw item menus from.
// Hosts fetch a menu from the connection of the item that names it, and each tray item has a
// connection of its own, so one menu is exported on several connections. Internal to the Linux
// shell; main thread.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"

namespace tallyvane::platform::gtk {

inline constexpr const char* k_menu_path = "/MenuBar";

class DbusMenu final : public TrayMenu {
 public:
  DbusMenu(std::vector<TrayMenuItem> items, std::function<void(std::string_view item_id)> on_item);
  ~DbusMenu() override;
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  bool set_text(std::string_view id, std::string_view text) override;

  // Serves the menu at k_menu_path on `bus` until unexport_from or destruction; false with the
  // reason written to standard error when the object could not be registered.
  bool export_on(GDBusConnection* bus);
  void unexport_from(GDBusConnection* bus);

 private:
  struct Entry;
  struct Export;

  GVariant* layout(int parent, int depth, GVariant* names) const;
  GVariant* item_layout(std::size_t index, GVariant* names) const;
  GVariant* properties_of(std::size_t index, GVariant* names) const;
  // The entry shown under this menu id; none for the root, unknown and hidden ids.
  std::optional<std::size_t> shown_index(int id) const;
  void emit_all(const char* signal, GVariant* parameters);

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer self);

  std::vector<Entry> m_entries;  // menu id = index + 1; 0 is the root
  std::function<void(std::string_view)> m_on_item;
  std::vector<Export> m_exports;
  std::uint32_t m_revision = 1;
};

}  // namespace tallyvane::platform::gtk
