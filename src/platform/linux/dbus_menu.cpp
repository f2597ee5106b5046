/*
 * Answers D-Bus calls about a flat menu and reports the clicks that hosts send back. The
 * constructor turns the items into entries whose menu id is their position plus one; the order
 * stays fixed afterwards, so an id keeps its meaning for as long as the menu lives. export_on
 * registers the same object on several connections, and calls from any of them arrive in
 * on_method_call, which reads the entries through shown_index, properties_of and layout. set_text
 * changes a label, raises the revision and signals the change on each exported connection.
 */
#include "platform/linux/dbus_menu.hpp"

#include <cstdio>
#include <optional>

#include "platform/linux/gobject_ptr.hpp"

namespace tallyvane::platform::gtk {
namespace {

constexpr const char* k_menu_interface = "com.canonical.dbusmenu";
// The largest menu id list a host may send in one call; ours has a handful of items.
constexpr gsize k_max_ids_per_call = 256;

// GDBus checks incoming arguments against these signatures before it calls on_method_call, so the
// format strings there rely on them. Change a type here and the matching g_variant_get must change
// too.
constexpr const char* k_menu_xml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* menu_interface() {
  // Parsed once; lives for the program.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_menu_xml, nullptr);
  // Null when the XML did not parse; export_on then reports an invalid interface.
  return node != nullptr ? node->interfaces[0] : nullptr;
}

// Menu labels mark an access key with "_"; ours have none, so a literal one is doubled.
std::string menu_label(std::string_view text) {
  // "a_b" becomes "a__b", which a host draws as a_b. The reserved size is a lower bound, since
  // each underscore adds a character.
  std::string label;
  label.reserve(text.size());
  for (char c : text) {
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

// Whether the host asked for this property: an empty list asks for all of them.
bool wanted(GVariant* names, const char* name) {
  // A null list, as GetProperty passes, also means every property.
  if (names == nullptr || g_variant_n_children(names) == 0) return true;
  // Names after the 256th are not looked at, which bounds the work one call can cause.
  const gsize count = std::min(g_variant_n_children(names), k_max_ids_per_call);
  for (gsize i = 0; i < count; ++i) {
    const gchar* entry = nullptr;
    // "&s" borrows the text from the variant, so there is nothing to free.
    g_variant_get_child(names, i, "&s", &entry);
    if (entry != nullptr && std::string_view(entry) == name) return true;
  }
  return false;
}

// Answers and uses up the invocation, so a caller has to return right after it.
void return_error(GDBusMethodInvocation* invocation, const char* text) {
  g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, text);
}

}  // namespace

// One menu line. The id is the program's own name for the item and is handed to m_on_item; the
// number hosts use comes from the position in m_entries. The label is stored with its underscores
// already doubled.
struct DbusMenu::Entry {
  std::string id;
  std::string label;
  bool enabled = true;
  bool shown = true;
  bool separator = false;
};

// One connection the menu is registered on. The reference keeps the connection alive until the
// object has been unregistered from it.
struct DbusMenu::Export {
  GObjectPtr<GDBusConnection> bus;
  guint object_id = 0;
};

DbusMenu::DbusMenu(std::vector<TrayMenuItem> items, std::function<void(std::string_view)> on_item)
    : m_on_item(std::move(on_item)) {
  for (auto& item : items) {
    // Hidden items get an entry as well, so they use up a number: with the second of three items
    // hidden, hosts see the ids 1 and 3.
    m_entries.push_back({std::move(item.id), menu_label(item.text), item.enabled, item.shown, item.separator});
  }
}

// The registrations carry a plain pointer to this menu, so they have to go before it does. The
// connection references are released afterwards, with m_exports.
DbusMenu::~DbusMenu() {
  for (auto& exported : m_exports) g_dbus_connection_unregister_object(exported.bus.get(), exported.object_id);
}

bool DbusMenu::export_on(GDBusConnection* bus) {
  for (const auto& exported : m_exports) {
    // Exporting twice on one connection succeeds without a second registration, so a single
    // unexport_from is enough to undo it.
    if (exported.bus.get() == bus) return true;
  }
  // There is no property setter, as the interface declares its properties read-only.
  static const GDBusInterfaceVTable vtable{on_method_call, on_get_property, nullptr, {}};
  GDBusInterfaceInfo* interface = menu_interface();
  GError* raw_error = nullptr;
  // An id of 0 stands for both failures: no parsed interface, where raw_error stays null and the
  // fixed text is printed, and a refused registration, where GLib fills in the reason.
  const guint id = interface == nullptr ? 0
                                        : g_dbus_connection_register_object(bus, k_menu_path, interface, &vtable, this,
                                                                            nullptr, &raw_error);
  GErrorPtr error(raw_error);
  if (id == 0) {
    std::fprintf(stderr, "Tallyvane: the tray menu could not be put on the session bus: %s\n",
                 error ? error->message : "its interface is not valid");
    return false;
  }
  m_exports.push_back({add_ref(bus), id});
  return true;
}

// A connection the menu is not exported on is ignored. The reference held in the export is dropped
// by the erase, after the object has been unregistered.
void DbusMenu::unexport_from(GDBusConnection* bus) {
  for (auto it = m_exports.begin(); it != m_exports.end(); ++it) {
    if (it->bus.get() == bus) {
      g_dbus_connection_unregister_object(bus, it->object_id);
      m_exports.erase(it);
      return;
    }
  }
}

bool DbusMenu::set_text(std::string_view id, std::string_view text) {
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    Entry& entry = m_entries[i];
    // Entries without an id cannot be addressed, so an empty argument matches nothing. When two
    // entries share an id, the first one is changed.
    if (entry.id.empty() || entry.id != id) continue;
    entry.label = menu_label(text);
    // Raised before the signals go out, so that a host calling GetLayout in response gets the
    // number LayoutUpdated announced.
    ++m_revision;
    // A hidden entry has no properties that hosts may see, so its new label is stored without a
    // property signal; the revision still rises.
    if (entry.shown) {
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry.label.c_str()));
      GVariantBuilder updated;
      g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
      g_variant_builder_add(&updated, "(ia{sv})", static_cast<gint32>(i + 1), &props);
      // The null stands for an empty array: no property was removed. Building the tuple also uses
      // up both builders.
      emit_all("ItemsPropertiesUpdated", g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr));
    }
    emit_all("LayoutUpdated", g_variant_new("(ui)", m_revision, 0));
    return true;
  }
  return false;
}

void DbusMenu::emit_all(const char* signal, GVariant* parameters) {
  // The parameters arrive with a floating reference, which the first emission would take and
  // release. Owning it here keeps the value valid for the remaining connections, and frees it when
  // there are none.
  g_variant_ref_sink(parameters);
  for (const auto& exported : m_exports) {
    g_dbus_connection_emit_signal(exported.bus.get(), nullptr, k_menu_path, k_menu_interface, signal, parameters,
                                  nullptr);
  }
  g_variant_unref(parameters);
}

std::optional<std::size_t> DbusMenu::shown_index(int id) const {
  // With four entries, ids 1 to 4 map to the indexes 0 to 3, while 0, -1 and 5 give none. The sign
  // is tested before the cast, which would turn a negative id into a huge one.
  if (id <= 0 || static_cast<std::size_t>(id) > m_entries.size()) return std::nullopt;
  const std::size_t index = static_cast<std::size_t>(id) - 1;
  if (!m_entries[index].shown) return std::nullopt;
  return index;
}

// Returns a floating a{sv} holding just the requested properties. The caller has to pass it to a
// container that takes it over, or sink and release it.
GVariant* DbusMenu::properties_of(std::size_t index, GVariant* names) const {
  const Entry& entry = m_entries[index];
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // A separator reports its type in place of a label and an enabled state.
  if (entry.separator) {
    if (wanted(names, "type")) g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    if (wanted(names, "label")) g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry.label.c_str()));
    if (wanted(names, "enabled")) g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(entry.enabled));
  }
  // Callers pass the index of a shown entry, so the value is a constant.
  if (wanted(names, "visible")) g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&props);
}

GVariant* DbusMenu::item_layout(std::size_t index, GVariant* names) const {
  GVariantBuilder children;
  // Entries have no submenus, so the list of children is empty.
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  return g_variant_new("(i@a{sv}av)", static_cast<gint32>(index + 1), properties_of(index, names), &children);
}

GVariant* DbusMenu::layout(int parent, int depth, GVariant* names) const {
  // Asking for a single entry ignores the depth, as there is nothing below it. A null result makes
  // GetLayout answer with an error.
  if (parent != 0) {
    auto index = shown_index(parent);
    return index ? item_layout(*index, names) : nullptr;
  }
  GVariantBuilder root_props;
  g_variant_builder_init(&root_props, G_VARIANT_TYPE("a{sv}"));
  if (wanted(names, "children-display")) {
    g_variant_builder_add(&root_props, "{sv}", "children-display", g_variant_new_string("submenu"));
  }
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Depth 0 asks for the root alone. Both -1 (no limit) and 1 give the complete menu, because it
  // has one level.
  if (depth != 0) {
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      if (m_entries[i].shown) g_variant_builder_add(&children, "v", item_layout(i, names));
    }
  }
  return g_variant_new("(ia{sv}av)", 0, &root_props, &children);
}

void DbusMenu::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* menu = static_cast<DbusMenu*>(self);
  const std::string_view name = method;
  if (name == "GetLayout") {
    gint32 parent = 0;
    gint32 depth = -1;
    GVariant* names = nullptr;
    // "@as" hands out a reference of its own, which is released as soon as the layout has been
    // built.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    GVariant* layout = menu->layout(parent, depth, names);
    g_variant_unref(names);
    if (layout == nullptr) return return_error(invocation, "No such menu item");
    // "@" puts the finished layout into the reply, which takes over its floating reference.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", menu->m_revision, layout));
    return;
  }
  if (name == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    GVariantBuilder result;
    g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
    const gsize count = g_variant_n_children(ids);
    // An empty id list asks for the shown entries in full; the loop below then has nothing to do.
    if (count == 0) {
      for (std::size_t i = 0; i < menu->m_entries.size(); ++i) {
        if (menu->m_entries[i].shown) {
          g_variant_builder_add(&result, "(i@a{sv})", static_cast<gint32>(i + 1), menu->properties_of(i, names));
        }
      }
    }
    for (gsize i = 0; i < std::min(count, k_max_ids_per_call); ++i) {
      gint32 id = 0;
      g_variant_get_child(ids, i, "i", &id);
      // Unknown and hidden ids are left out of the answer rather than failing the call.
      if (auto index = menu->shown_index(id)) {
        g_variant_builder_add(&result, "(i@a{sv})", id, menu->properties_of(*index, names));
      }
    }
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
    return;
  }
  if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    auto index = menu->shown_index(id);
    GVariant* props = index ? menu->properties_of(*index, nullptr) : nullptr;
    GVariant* value = props != nullptr ? g_variant_lookup_value(props, property, nullptr) : nullptr;
    // The lookup returned its own reference to the value, so the dictionary can go first. It is
    // still floating, and sinking it turns that into a reference that can be released.
    if (props != nullptr) g_variant_unref(g_variant_ref_sink(props));
    if (value == nullptr) return return_error(invocation, "No such menu item property");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
    return;
  }
  if (name == "Event" || name == "EventGroup") {
    // The chosen items, handled once the host has its answer: an item may end the program.
    std::vector<std::string> chosen;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Handles one event and returns whether its id is known. Unknown ids are collected for
    // EventGroup's reply; events other than a click on an enabled item are accepted without
    // effect.
    auto take = [&](gint32 id, const gchar* event) {
      if (id == 0) return true;  // the menu itself opened or closed
      auto index = menu->shown_index(id);
      if (!index) {
        g_variant_builder_add(&errors, "i", id);
        return false;
      }
      const Entry& entry = menu->m_entries[*index];
      if (std::string_view(event) == "clicked" && entry.enabled && !entry.separator) chosen.push_back(entry.id);
      return true;
    };
    if (name == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      const bool known = take(id, event);
      // Event has no error list in its reply, so what the builder holds must be freed by hand;
      // EventGroup's reply uses it up instead.
      g_variant_builder_clear(&errors);
      if (!known) return return_error(invocation, "No such menu item");
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      GVariant* events = g_variant_get_child_value(parameters, 0);
      for (gsize i = 0; i < std::min(g_variant_n_children(events), k_max_ids_per_call); ++i) {
        gint32 id = 0;
        const gchar* event = nullptr;
        g_variant_get_child(events, i, "(i&svu)", &id, &event, nullptr, nullptr);
        // The result is not needed here: one bad id ends up in the reply's error list and the
        // other events still count.
        take(id, event);
      }
      g_variant_unref(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    }
    if (menu->m_on_item) {
      for (const auto& id : chosen) menu->m_on_item(id);
    }
    return;
  }
  if (name == "AboutToShow") {
    // No refresh is needed before showing, since set_text announces changes when they happen.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    return;
  }
  if (name == "AboutToShowGroup") {
    // Both nulls stand for empty arrays: no updates needed and no bad ids.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", nullptr, nullptr));
    return;
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s", method);
}

GVariant* DbusMenu::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError** error, gpointer) {
  const std::string_view name = property;
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  // GDBus expects the error to be set whenever null is returned.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return nullptr;
}

}  // namespace tallyvane::platform::gtk
