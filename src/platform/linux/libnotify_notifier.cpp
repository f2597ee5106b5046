#include "platform/linux/libnotify_notifier.hpp"

#include <libnotify/notify.h>

#include <mutex>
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

  NotificationPermission permission() override {
    Session session(*this);
    if (!session.ready()) return NotificationPermission::unavailable;
    // There is no per-program switch to read here: a server that answers shows what it is sent.
    char* name = nullptr;
    char* vendor = nullptr;
    char* version = nullptr;
    char* spec_version = nullptr;
    const bool answered = notify_get_server_info(&name, &vendor, &version, &spec_version);
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(spec_version);
    return answered ? NotificationPermission::authorized : NotificationPermission::unavailable;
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
