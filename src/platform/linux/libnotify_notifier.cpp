#include "platform/linux/libnotify_notifier.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <mutex>
#include <stop_token>
#include <string_view>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/open_external.hpp"

namespace tallyvane::platform::gtk {
namespace {

constexpr int k_max_pending_events = 256;

class LibnotifyNotifier final : public Notifier {
 public:
  LibnotifyNotifier(std::string app_name, std::string desktop_entry, Environment environment)
      : m_app_name(std::move(app_name)),
        m_desktop_entry(std::move(desktop_entry)),
        m_environment(std::move(environment)),
        m_context(g_main_context_new()) {}

  ~LibnotifyNotifier() override { g_main_context_unref(m_context); }

  // Asked directly on the bus, not through libnotify, whose calls wait the bus's 25 s for a server
  // that does not answer (one the bus is still starting, or one that hangs).
  NotificationPermission permission(std::stop_token stop) override {
    GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
    std::stop_callback on_stop(stop, [cancel = cancellable.get()] { g_cancellable_cancel(cancel); });
    GError* raw_error = nullptr;
    GObjectPtr<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable.get(), &raw_error));
    GErrorPtr error(raw_error);
    if (!bus) return NotificationPermission::unavailable;
    // There is no per-program switch to read here: a server that answers shows what it is sent.
    GVariant* answer = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(k_notification_server_wait.count()), cancellable.get(), &raw_error);
    error.reset(raw_error);
    if (answer == nullptr) return NotificationPermission::unavailable;
    g_variant_unref(answer);
    return NotificationPermission::authorized;
  }

  std::expected<void, std::string> show(std::string_view title, std::string_view body) override {
    Session session(*this);
    if (!session.ready()) return std::unexpected(std::string("libnotify could not be initialised"));
    const std::string text = server_reads_markup() ? escape_body_markup(body) : std::string(body);
    const std::string summary(title);
    GObjectPtr<NotifyNotification> notification = adopt(notify_notification_new(summary.c_str(), text.c_str(), nullptr));
    if (!notification) return std::unexpected(std::string("the notification could not be made"));
    notify_notification_set_app_name(notification.get(), m_app_name.c_str());
    notify_notification_set_hint(notification.get(), "desktop-entry", g_variant_new_string(m_desktop_entry.c_str()));
    GError* raw_error = nullptr;
    const bool shown = notify_notification_show(notification.get(), &raw_error);
    GErrorPtr error(raw_error);
    if (!shown) return std::unexpected(std::string(error ? error->message : "the server refused the notification"));
    return {};
  }

  bool open_settings() override {
    auto command = notification_settings_command(m_environment("XDG_CURRENT_DESKTOP"));
    return command && launch_program(*command);
  }

 private:
  // libnotify is one process-wide client: calls are serialised, and run with a main context of
  // our own pushed, so that the signals its bus proxy subscribes to (a notification closed) are
  // handled here, under the lock, rather than on the main thread while a notification goes away.
  class Session {
   public:
    explicit Session(LibnotifyNotifier& owner) : m_owner(owner), m_lock(owner.m_mutex) {
      g_main_context_push_thread_default(m_owner.m_context);
      drain();
      m_ready = notify_is_initted() || notify_init(m_owner.m_app_name.c_str());
    }
    ~Session() {
      drain();
      g_main_context_pop_thread_default(m_owner.m_context);
    }
    bool ready() const { return m_ready; }

   private:
    void drain() {
      for (int i = 0; i < k_max_pending_events && g_main_context_iteration(m_owner.m_context, FALSE); ++i) {
      }
    }
    LibnotifyNotifier& m_owner;
    std::lock_guard<std::mutex> m_lock;
    bool m_ready = false;
  };

  static bool server_reads_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* cap = caps; cap != nullptr; cap = cap->next) {
      if (std::string_view(static_cast<const char*>(cap->data)) == "body-markup") markup = true;
    }
    g_list_free_full(caps, g_free);
    return markup;
  }

  std::string m_app_name;
  std::string m_desktop_entry;
  Environment m_environment;
  GMainContext* m_context;
  std::mutex m_mutex;
};

}  // namespace

std::shared_ptr<Notifier> make_libnotify_notifier(std::string app_name, std::string desktop_entry,
                                                  Environment environment) {
  return std::make_shared<LibnotifyNotifier>(std::move(app_name), std::move(desktop_entry), std::move(environment));
}

}  // namespace tallyvane::platform::gtk
