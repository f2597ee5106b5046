/*
 * Runs the program's GTK main loop and implements the Shell on top of it. run_gtk_shell opens the
 * display, creates the application and connects its activation to a GtkShell, whose first
 * activation runs the setup hook and whose later ones go to second_instance. Windows share one web
 * context, whose pages come from serve_request. Tasks from other threads reach the main thread
 * through the MainQueue. quit ends open dialogs and the loop, after which the shell's destructor
 * shuts things down in a fixed order.
 */
#include "platform/linux/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <algorithm>
#include <map>
#include <memory>
#include <system_error>

#include "platform/linux/file_chooser.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_screen.hpp"
#include "platform/linux/main_thread.hpp"
#include "platform/linux/pixbuf_image.hpp"
#include "platform/linux/sni_tray.hpp"
#include "platform/linux/web_window.hpp"
#include "platform/main_queue.hpp"
#include "util/file_io.hpp"

namespace tallyvane::platform::gtk {
namespace {

constexpr const char* k_scheme = "tallyvane";

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    default: return "Internal Server Error";
  }
}

// WebKit calls this for each request on the program's own scheme; `data` points at
// m_options.serve_page. A request that is not for the program's own pages gets an empty 404
// without reaching that function.
void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& serve = *static_cast<std::function<AssetResponse(std::string_view)>*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse response;
  if (uri != nullptr && path != nullptr && is_own_page_uri(uri)) {
    response = serve(path);
  } else {
    response.status = 404;
    response.content_type = "text/plain";
  }

  // The bytes point into this string without copying it, so it lives on the heap until the last
  // reference to them is released, possibly long after this function has returned.
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer text) { delete static_cast<std::string*>(text); }, body);
  GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
  // The stream holds its own reference to the bytes, so this one can go.
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> answer = adopt(webkit_uri_scheme_response_new(stream.get(), length));
  // The phrase is a string_view, so it is copied into a string to give WebKit a terminated text.
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                        std::string(reason_phrase(response.status)).c_str());
  webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// The modal dialogs whose nested loops run now. A quit ends them all, so that the main loop can end.
class OpenDialogs {
 public:
  // Keeps a dialog registered for as long as its scope lasts. It cannot be copied, because a copy
  // would remove the registration early.
  class Entry {
   public:
    Entry(OpenDialogs& dialogs, std::size_t id) : m_dialogs(dialogs), m_id(id) {}
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { m_dialogs.m_enders.erase(m_id); }

   private:
    OpenDialogs& m_dialogs;
    std::size_t m_id;
  };

  // `end` makes the dialog's loop return (as a cancel).
  [[nodiscard]] Entry add(std::function<void()> end) {
    // Ids are counted up and not reused, so nested dialogs that close in a different order remove
    // their own ender.
    const std::size_t id = m_next_id++;
    m_enders.emplace(id, std::move(end));
    return Entry(*this, id);
  }

  void end_all() {
    auto enders = m_enders;  // an ender may run a dialog's loop to its end, which removes it
    for (auto& [id, end] : enders) end();
  }

 private:
  std::map<std::size_t, std::function<void()>> m_enders;
  std::size_t m_next_id = 0;
};

class GtkShell final : public Shell {
 public:
  GtkShell(GtkApplication* application, GtkShellOptions options, ShellHooks hooks)
      : m_application(application), m_options(std::move(options)), m_hooks(std::move(hooks)) {
    // The queue wakes the main loop with an idle source that holds only a weak reference, so a
    // source firing after shutdown finds nothing to run.
    auto self = std::make_shared<std::weak_ptr<MainQueue>>();
    // The wake function needs the queue before it exists, so it captures a shared slot that is
    // filled right after. The slot is weak, since a strong one would make the queue own itself.
    m_queue = std::make_shared<MainQueue>([self] {
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            if (auto queue = static_cast<std::weak_ptr<MainQueue>*>(data)->lock()) queue->drain();
            return G_SOURCE_REMOVE;
          },
          new std::weak_ptr<MainQueue>(*self), [](gpointer data) { delete static_cast<std::weak_ptr<MainQueue>*>(data); });
    });
    *self = m_queue;
  }

  ~GtkShell() override {
    // Off the screen and the bus first; then nothing posted runs any more and every waiter is
    // released, so that the application can end its work while the windows still exist.
    m_tray.reset();
    // Hidden rather than destroyed, since the stopped hook below may still use them.
    for (auto& [label, window] : m_windows) window->hide();
    // The main loop has ended and will not send the queued hide requests any more, so they are
    // pushed to the display here.
    gdk_display_flush(gdk_display_get_default());
    m_queue->close();
    if (m_hooks.stopped) m_hooks.stopped(*this);
    m_queue->release_refused();  // what the ended work posted meanwhile goes here, on the main thread
    m_windows.clear();
  }

  void activated() {
    // A second start of the program activates the running one. The flag is set before setup runs,
    // so an activation that arrives during a dialog in setup already counts as a second instance.
    if (m_activated) {
      if (m_hooks.second_instance) m_hooks.second_instance(*this);
      return;
    }
    m_activated = true;
    g_application_hold(G_APPLICATION(m_application));  // a tray program lives on with no window shown
    // Without a setup hook the default value counts as success.
    auto ready = m_hooks.setup ? m_hooks.setup(*this) : std::expected<void, std::string>{};
    if (!ready) {
      std::string error = std::string(k_setup_error_prefix) + ready.error();
      if (m_hooks.start_failed) {
        // With this hook set, ending the program is left to it; otherwise the shell quits with
        // code 1.
        m_hooks.start_failed(*this, error);
      } else {
        quit(1);
      }
    }
  }

  // The code given to quit wins over the one the main loop returned: after quit(1) the result is 1
  // even if the loop reports 0.
  int exit_code(int run_status) const { return m_exit_code.value_or(run_status); }

  std::expected<WebWindow*, std::string> create_web_window(const WebWindowOptions& options) override {
    // Labels are the keys of m_windows and the way dialogs find their parent, so they have to be
    // unique.
    if (find_window(options.label) != nullptr) {
      return std::unexpected("A window labelled \"" + options.label + "\" exists already.");
    }
    // The first window creates the shared web context; if that fails, the next attempt tries
    // again.
    if (auto context = web_context(); !context) return std::unexpected(context.error());
    GtkWebWindow::Callbacks callbacks{
        [this](Invocation invocation) {
          if (m_hooks.invoke) {
            m_hooks.invoke(*this, std::move(invocation));
          } else {
            // The page waits for a reply, so a command without a handler is rejected rather than
            // dropped.
            invocation.reply.send(platform::reject("`" + invocation.command + "` is not available in this build."));
          }
        },
        [this](WebWindow& window, WindowEvent event) {
          if (m_hooks.window_event) m_hooks.window_event(*this, window, event);
        }};
    auto window = GtkWebWindow::create(m_application, m_context.get(), options, m_queue, std::move(callbacks));
    if (!window) return std::unexpected(window.error());
    // The map owns the window. The returned pointer stays valid until the shell is destroyed, as
    // windows are not removed before that.
    WebWindow* raw = window->get();
    m_windows.emplace(options.label, std::move(*window));
    return raw;
  }

  WebWindow* find_window(std::string_view label) override {
    auto it = m_windows.find(std::string(label));
    return it == m_windows.end() ? nullptr : it->second.get();
  }

  std::expected<void, std::string> set_default_icon(std::span<const IconImage> images) override {
    GList* list = nullptr;
    std::vector<RgbaImage> rgba_images;
    for (const auto& image : images) {
      GObjectPtr<GdkPixbufLoader> loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
      if (!loader) break;
      // The loader has to be closed before its picture counts as complete.
      bool decoded = gdk_pixbuf_loader_write(loader.get(), image.png.data(), image.png.size(), nullptr) &&
                     gdk_pixbuf_loader_close(loader.get(), nullptr);
      GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
      // An image that cannot be decoded is skipped; the call fails when none is left. The previous
      // icon then stays in place.
      if (pixbuf == nullptr) continue;
      // The picture belongs to the loader, which goes at the end of this round, so the list takes
      // a reference of its own.
      list = g_list_append(list, g_object_ref(pixbuf));
      if (RgbaImage rgba = rgba_from_pixbuf(pixbuf); is_well_formed(rgba)) rgba_images.push_back(std::move(rgba));
    }
    if (list == nullptr) return std::unexpected(std::string("The application icon could not be decoded."));
    gtk_window_set_default_icon_list(list);
    // GTK has taken its own references, so the list and the ones it holds are released here.
    g_list_free_full(list, g_object_unref);
    m_default_icon = std::move(rgba_images);
    return {};
  }

  std::vector<RgbaImage> default_icon() const override { return m_default_icon; }

  Screen& screen() override { return m_screen; }

  Tray& tray() override {
    // Created on first use, so a program that never asks for the tray puts nothing on the bus for
    // it.
    if (!m_tray) m_tray = make_status_notifier_tray();
    return *m_tray;
  }

  void show_message_dialog(const MessageDialog& dialog) override {
    if (m_quitting) return;
    // The text goes through "%s" so that a percent sign in it is shown as written.
    GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(dialog.kind), GTK_BUTTONS_OK,
                                               "%s", dialog.text.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    run_dialog(widget, GTK_RESPONSE_OK);
    gtk_widget_destroy(widget);
  }

  bool ask_question(const QuestionDialog& dialog) override {
    if (m_quitting) return false;
    GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(dialog.kind), GTK_BUTTONS_NONE,
                                               "%s", dialog.text.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.accept_label.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.decline_label.c_str(), GTK_RESPONSE_REJECT);
    // Closing the dialog, or a quit, gives another response than ACCEPT and so counts as a no.
    const bool accepted = run_dialog(widget, GTK_RESPONSE_REJECT) == GTK_RESPONSE_ACCEPT;
    gtk_widget_destroy(widget);
    return accepted;
  }

  std::optional<ChosenFile> choose_file(const FileDialogRequest& request) override {
    if (m_quitting) return std::nullopt;
    auto it = m_windows.find(request.parent_label);
    GtkWindow* parent = it == m_windows.end() ? nullptr : it->second->gtk_window();
    GObjectPtr<GtkFileChooserNative> chooser = make_file_chooser(parent, request);
    GtkNativeDialog* native = GTK_NATIVE_DIALOG(chooser.get());
    // Declared after the chooser and so removed before it: a quit cannot reach a dialog that has
    // been released. Hiding makes the run below return without ACCEPT, which chosen_file reports
    // as no choice.
    OpenDialogs::Entry open = m_dialogs.add([native] { gtk_native_dialog_hide(native); });
    return chosen_file(chooser.get(), gtk_native_dialog_run(native));
  }

  // Also ends the dialogs that are open: their nested loops would keep the main loop running.
  void quit(int exit_code) override {
    m_exit_code = exit_code;
    // Set before the dialogs end, so that code continuing after one of them cannot open the next.
    m_quitting = true;
    m_dialogs.end_all();
    g_application_quit(G_APPLICATION(m_application));
  }

  std::expected<void, std::string> save_screenshot(const std::filesystem::path& png) override {
    GdkWindow* root = gdk_get_default_root_window();
    if (root == nullptr) return std::unexpected(std::string("There is no screen."));
    // The root window spans the whole X screen, so the picture covers all its monitors.
    GObjectPtr<GdkPixbuf> pixbuf = adopt(
        gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)));
    if (!pixbuf) return std::unexpected(std::string("The screen could not be read."));
    GError* raw_error = nullptr;
    if (!gdk_pixbuf_save(pixbuf.get(), png.c_str(), "png", &raw_error, nullptr)) {
      GErrorPtr error(raw_error);
      return std::unexpected(std::string(error ? error->message : "The screenshot could not be saved."));
    }
    return {};
  }

  void run_on_main(std::move_only_function<void()> task) override { m_queue->post(std::move(task)); }

  void run_on_main_after(std::chrono::milliseconds delay, std::move_only_function<void()> task) override {
    // The timer holds the task through the queue's weak reference: after shutdown it is dropped.
    struct Timer {
      std::weak_ptr<MainQueue> queue;
      std::move_only_function<void()> task;
    };
    auto* timer = new Timer{m_queue, std::move(task)};
    // The task runs straight from the timer on the main loop, not through the queue. A negative
    // delay counts as 0, where the cast alone would give a huge unsigned one.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, delay.count())),
        [](gpointer data) -> gboolean {
          auto* timer = static_cast<Timer*>(data);
          // A queue that still exists may be closed already, as during shutdown, so both are
          // tested.
          if (auto queue = timer->queue.lock(); queue && !queue->closed()) timer->task();
          return G_SOURCE_REMOVE;
        },
        timer, [](gpointer data) { delete static_cast<Timer*>(data); });
  }

  bool run_on_main_and_wait(std::move_only_function<void()> task) override {
    // On the main thread the task runs at once: waiting for the queue would block the thread that
    // has to drain it.
    if (g_main_context_is_owner(g_main_context_default())) {
      task();
      return true;
    }
    return m_queue->run_and_wait(std::move(task));
  }

 private:
  static GtkMessageType message_type(DialogKind kind) {
    return kind == DialogKind::error ? GTK_MESSAGE_ERROR : kind == DialogKind::warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  }

  // Runs the dialog's nested loop; with dismiss_dialogs_after set (tests) it answers `dismissal`
  // on its own after that time.
  gint run_dialog(GtkWidget* widget, GtkResponseType dismissal) {
    struct Dismissal {
      GtkWidget* widget;
      GtkResponseType response;
    };
    // Lives on this stack frame, so the timer that points at it must be gone before the function
    // returns.
    Dismissal pending{widget, dismissal};
    guint dismiss = 0;
    if (m_options.dismiss_dialogs_after) {
      dismiss = g_timeout_add(
          static_cast<guint>(m_options.dismiss_dialogs_after->count()),
          [](gpointer data) -> gboolean {
            auto* target = static_cast<Dismissal*>(data);
            gtk_dialog_response(GTK_DIALOG(target->widget), target->response);
            return G_SOURCE_REMOVE;
          },
          &pending);
    }
    // Removed again when this function returns, which is before the callers destroy the widget the
    // ender refers to.
    OpenDialogs::Entry open =
        m_dialogs.add([widget] { gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT); });
    const gint response = gtk_dialog_run(GTK_DIALOG(widget));
    if (dismiss != 0) {  // still pending when the user closed the dialog first
      // If the timer answered the dialog, its source is gone already and the lookup finds nothing;
      // g_source_remove would print a warning for such an id.
      if (GSource* source = g_main_context_find_source_by_id(nullptr, dismiss)) g_source_destroy(source);
    }
    return response;
  }

  std::expected<void, std::string> web_context() {
    expect_main_thread("the web context");
    if (m_context) return {};
    // The second folder is not attempted when the first fails.
    if (!util::make_private_folder(m_options.website_data_folder) ||
        !util::make_private_folder(m_options.website_cache_folder)) {
      return std::unexpected(std::string("The web view's data folder could not be created."));
    }
    // Runs once the folders exist but before WebKit opens them, the last moment to change what is
    // in them.
    if (m_options.before_website_data) m_options.before_website_data();
    GObjectPtr<WebKitWebsiteDataManager> data = adopt(webkit_website_data_manager_new(
        "base-data-directory", m_options.website_data_folder.c_str(), "base-cache-directory",
        m_options.website_cache_folder.c_str(), nullptr));
    m_context = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
    // The model with the least caching in memory.
    webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
    // Pages of the scheme count as a secure origin, and the next call lets cross-origin requests
    // reach it.
    webkit_security_manager_register_uri_scheme_as_secure(security, k_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_scheme);
    // WebKit keeps the address of serve_page, so m_options must outlive the context; it does,
    // being declared before it.
    webkit_web_context_register_uri_scheme(m_context.get(), k_scheme, serve_request, &m_options.serve_page, nullptr);
    return {};
  }

  // Borrowed from run_gtk_shell, which holds the reference and ends the shell first.
  GtkApplication* m_application;
  GtkShellOptions m_options;
  ShellHooks m_hooks;
  std::shared_ptr<MainQueue> m_queue;
  GObjectPtr<WebKitWebContext> m_context;
  std::map<std::string, std::unique_ptr<GtkWebWindow>, std::less<>> m_windows;
  std::vector<RgbaImage> m_default_icon;
  GtkScreen m_screen;
  std::unique_ptr<Tray> m_tray;
  std::optional<int> m_exit_code;
  bool m_activated = false;
  bool m_quitting = false;  // no dialog opens any more
  OpenDialogs m_dialogs;
};

}  // namespace

int run_gtk_shell(GtkShellOptions options, ShellHooks hooks) {
  mark_main_thread();
  // Only X11 lets a program place its own window, which the panel needs to open next to the
  // taskbar: under Wayland GTK goes through XWayland, and falls back to Wayland without it.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("Tallyvane needs a graphical session: no display could be opened.\n", stderr);
    return 1;
  }

  GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
  GError* raw_error = nullptr;
  // Tried here first because a unique application needs the session bus to find a running
  // instance.
  GObjectPtr<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  if (!bus) {
    GErrorPtr error(raw_error);
    std::fprintf(stderr, "Tallyvane: no session bus (%s); running without the single-instance guard.\n",
                 error ? error->message : "unknown reason");
    flags = G_APPLICATION_NON_UNIQUE;
  }

  // Reads the id before the options are moved into the shell below.
  GObjectPtr<GtkApplication> application = adopt(gtk_application_new(options.application_id.c_str(), flags));
  int status = 0;
  {
    // The inner block destroys the shell while the application still exists, as its destructor
    // closes windows that belong to it.
    GtkShell shell(application.get(), std::move(options), std::move(hooks));
    g_signal_connect(application.get(), "activate",
                     G_CALLBACK(+[](GtkApplication*, gpointer self) { static_cast<GtkShell*>(self)->activated(); }),
                     &shell);
    // A termination request is a quit like the tray's: work in flight ends, children go too.
    auto quit_on_signal = +[](gpointer self) -> gboolean {
      static_cast<GtkShell*>(self)->quit(0);
      return G_SOURCE_CONTINUE;
    };
    // GLib delivers these signals from the main loop, not from a signal handler, so quit may use
    // GTK freely. The sources stay installed after firing, which keeps their ids valid for the
    // removal below.
    const guint on_term = g_unix_signal_add(SIGTERM, quit_on_signal, &shell);
    const guint on_interrupt = g_unix_signal_add(SIGINT, quit_on_signal, &shell);
    // The application is given just a program name; the real command line does not reach it.
    char program[] = "tallyvane";
    char* argv[] = {program, nullptr};
    // The loop runs to its end before exit_code is entered, so the code set by quit is known by
    // then.
    status = shell.exit_code(g_application_run(G_APPLICATION(application.get()), 1, argv));
    g_source_remove(on_term);
    g_source_remove(on_interrupt);
    // From here on nothing refers to the shell any more, and it can be destroyed.
    g_signal_handlers_disconnect_by_data(application.get(), &shell);
  }
  return status;
}

}  // namespace tallyvane::platform::gtk
