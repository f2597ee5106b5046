"""A StatusNotifierWatcher on the session bus, as small as a tray host needs: it takes the items
that register and remembers them. It runs in the caller's GLib main context (iterate it while
waiting)."""
from gi.repository import Gio, GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""


class WatcherStub:
    def __init__(self, connection):
        self.connection = connection
        self.registrations = []  # (sender, service) in arrival order
        self._interface = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self._object_id = 0
        self._name_id = 0
        self.owned = False

    def start(self):
        self._object_id = self.connection.register_object(
            WATCHER_PATH, self._interface, self._on_call, self._on_property, None)
        self._name_id = Gio.bus_own_name_on_connection(
            self.connection, WATCHER_NAME, Gio.BusNameOwnerFlags.NONE, self._on_acquired, None)

    def stop(self):
        """As when the desktop shell quits: the name goes, and the items with it."""
        if self._name_id:
            Gio.bus_unown_name(self._name_id)
            self._name_id = 0
        if self._object_id:
            self.connection.unregister_object(self._object_id)
            self._object_id = 0
        self.owned = False

    def _on_acquired(self, connection, name):
        self.owned = True

    def _on_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            self.registrations.append((sender, service))
            connection.emit_signal(None, WATCHER_PATH, "org.kde.StatusNotifierWatcher",
                                   "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def _on_property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [service for _, service in self.registrations])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None
