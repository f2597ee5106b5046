#include "platform/linux/web_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/bridge.hpp"
#include "platform/linux/gtk_screen.hpp"
#include "platform/linux/main_thread.hpp"

namespace tallyvane::platform::gtk {
namespace {

// The page's end of the bridge: window.__tallyvaneBridge (web/src/bridge.ts). The values travel
// as arguments, never as script text, so no message or answer can change what runs.
constexpr const char* k_deliver_message =
    "if (window.__tallyvaneBridge) window.__tallyvaneBridge.deliver(id, index, text);";
constexpr const char* k_deliver_end = "if (window.__tallyvaneBridge) window.__tallyvaneBridge.deliver(id, index, null);";
constexpr const char* k_deliver_answer = "if (window.__tallyvaneBridge) window.__tallyvaneBridge.answer(id, text);";

constexpr std::string_view k_not_a_call = "The command call is not the JSON text of a call.";
constexpr std::string_view k_answer_not_text = "The back end's answer is not valid UTF-8 text.";

// Runs one of the functions above in the view's page with `arguments` (a floating vardict).
// Nothing reaches a page that left our origin; a view that is gone drops it.
void call_page(const GtkWebWindow::ViewHandle& handle, const char* function_body, GVariant* arguments) {
  expect_main_thread("a call into the page");
  g_variant_ref_sink(arguments);
  const char* uri = handle.view != nullptr ? webkit_web_view_get_uri(handle.view) : nullptr;
  if (uri != nullptr && is_own_page_uri(uri)) {
    webkit_web_view_call_async_javascript_function(handle.view, function_body, -1, arguments, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }
  g_variant_unref(arguments);
}

bool is_text(const std::string& text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

class GtkChannelSink final : public ChannelSink {
 public:
  GtkChannelSink(std::shared_ptr<MainQueue> queue, std::shared_ptr<GtkWebWindow::ViewHandle> handle)
      : m_queue(std::move(queue)), m_handle(std::move(handle)) {}

  void deliver(const std::string& channel_id, std::uint64_t index, std::optional<std::string> message) override {
    m_queue->post([handle = m_handle, id = channel_id, index, message = std::move(message)] {
      // Messages are JSON texts of our writers; one that is not text is dropped, not cut.
      if (message && !is_text(*message)) return;
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_string(id.c_str()));
      g_variant_builder_add(&builder, "{sv}", "index", g_variant_new_double(static_cast<double>(index)));
      if (message) g_variant_builder_add(&builder, "{sv}", "text", g_variant_new_string(message->c_str()));
      call_page(*handle, message ? k_deliver_message : k_deliver_end, g_variant_builder_end(&builder));
    });
  }

 private:
  std::shared_ptr<MainQueue> m_queue;
  std::shared_ptr<GtkWebWindow::ViewHandle> m_handle;
};

// The answer to the page's call `id`, through the queue even on the main thread: replies and
// channel messages keep one order. The task holds no object of the engine, so it may be dropped
// on any thread.
Reply answer_by_id(std::shared_ptr<MainQueue> queue, std::shared_ptr<GtkWebWindow::ViewHandle> handle,
                   std::string id) {
  return Reply([queue = std::move(queue), handle = std::move(handle), id = std::move(id)](CommandResult result) {
    queue->post([handle, id, envelope = reply_envelope(result)] {
      const std::string& text = is_text(envelope) ? envelope : reply_envelope(reject(k_answer_not_text));
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_string(id.c_str()));
      g_variant_builder_add(&builder, "{sv}", "text", g_variant_new_string(text.c_str()));
      call_page(*handle, k_deliver_answer, g_variant_builder_end(&builder));
    });
  });
}

// The text of a script message, or the sentence that refuses it. Its length is read before the
// text is converted, so an oversized message costs the main thread nothing more.
std::expected<std::string, std::string_view> call_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::unexpected(k_not_a_call);
  EnginePtr<JSCValue> length(jsc_value_object_get_property(value, "length"));
  if (!length || !jsc_value_is_number(length.get()) ||
      jsc_value_to_double(length.get()) > static_cast<double>(k_max_call_length)) {
    return std::unexpected(k_call_too_long);
  }
  GCharPtr text(jsc_value_to_string(value));
  if (!text) return std::unexpected(k_not_a_call);
  return std::string(text.get());
}

struct ScriptCall {
  WebWindow::ScriptDone done;
};

void on_script_finished(GObject* view, GAsyncResult* result, gpointer data) {
  expect_main_thread("a page script's end");
  std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
  GError* raw_error = nullptr;
  EnginePtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw_error));
  GErrorPtr error(raw_error);
  if (!value) {
    call->done(std::unexpected(std::string(error ? error->message : "the script failed")));
    return;
  }
  if (jsc_value_is_undefined(value.get())) {
    call->done(std::string("null"));
    return;
  }
  GCharPtr json(jsc_value_to_json(value.get(), 0));
  if (!json) {
    call->done(std::unexpected(std::string("the script's result is not JSON")));
    return;
  }
  call->done(std::string(json.get()));
}

// Pages hidden by the panel keep their timers at full rate: the page schedules every refresh.
void keep_timers_running_while_hidden(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

// The panel is one document that lives as long as the program: a reload or a step through the
// history would throw away its script state (pending calls, channels, open views). Only a reload
// the page itself starts from a user's action (its error screen's button) goes through; the
// engine's own (the view's reload) carries no gesture. The view binds no key or mouse button to
// these (checked with WebKitGTK 2.50).
bool replaces_the_page_state(WebKitNavigationAction* action) {
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return true;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return !webkit_navigation_action_is_user_gesture(action);
    default:
      return false;
  }
}

}  // namespace

GtkWebWindow::GtkWebWindow(std::string label, std::shared_ptr<MainQueue> queue, Callbacks callbacks)
    : m_label(std::move(label)), m_queue(std::move(queue)), m_callbacks(std::move(callbacks)) {}

std::expected<std::unique_ptr<GtkWebWindow>, std::string> GtkWebWindow::create(GtkApplication* application,
                                                                              WebKitWebContext* context,
                                                                              const WebWindowOptions& options,
                                                                              std::shared_ptr<MainQueue> queue,
                                                                              Callbacks callbacks) {
  expect_main_thread("opening a window");
  std::unique_ptr<GtkWebWindow> self(new GtkWebWindow(options.label, queue, std::move(callbacks)));
  self->m_channels = std::make_shared<GtkChannelSink>(queue, self->m_handle);

  self->m_content.reset(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(self->m_content.get(), "invoke",
                                                                              nullptr)) {
    return std::unexpected(std::string("The command bridge could not be registered."));
  }
  g_signal_connect(self->m_content.get(), "script-message-with-reply-received::invoke", G_CALLBACK(on_invoke),
                   self.get());
  // Tells the page, before any of its scripts runs, that it lives in the Linux desktop shell.
  std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> marker(webkit_user_script_new(
      "window.__tallyvaneShell = Object.freeze({ platform: \"linux\" });", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr), &webkit_user_script_unref);
  webkit_user_content_manager_add_script(self->m_content.get(), marker.get());

  EnginePtr<WebKitSettings> settings(webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, nullptr));
  keep_timers_running_while_hidden(settings.get());

  self->m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              self->m_content.get(), "settings", settings.get(), nullptr));
  self->m_handle->view = self->m_view;
  g_signal_connect(self->m_view, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
  // The engine's own menu offers Back, Forward, Stop and Reload, and its grab takes the focus
  // from the panel (which then hides). The page's own menus are its elements and stay.
  g_signal_connect(self->m_view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                              WebKitHitTestResult*, gpointer) -> gboolean {
                     return TRUE;
                   }),
                   nullptr);

  self->m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(self->m_window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_decorated(window, options.decorated);
  gtk_window_set_keep_above(window, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
  if (options.all_workspaces) gtk_window_stick(window);
  gtk_window_set_default_size(window, options.width, options.height);
  gtk_widget_set_size_request(GTK_WIDGET(self->m_view), options.width, options.height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->m_view));
  gtk_widget_show(GTK_WIDGET(self->m_view));
  gtk_application_add_window(application, window);
  g_signal_connect(self->m_window, "delete-event", G_CALLBACK(on_delete), self.get());
  g_signal_connect(self->m_window, "focus-out-event", G_CALLBACK(on_focus_out), self.get());

  std::string uri = std::string(k_page_origin) + options.page;
  webkit_web_view_load_uri(self->m_view, uri.c_str());
  return self;
}

GtkWebWindow::~GtkWebWindow() {
  expect_main_thread("closing a window");
  m_handle->view = nullptr;
  if (m_content) g_signal_handlers_disconnect_by_data(m_content.get(), this);
  if (m_window != nullptr) {
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(m_view, this);
    gtk_widget_destroy(m_window);
  }
}

void GtkWebWindow::show() { gtk_widget_show(m_window); }
void GtkWebWindow::hide() { gtk_widget_hide(m_window); }
// GTK still counts a window the window manager minimised ("show desktop") as visible; on the
// screen it is not, and a click meant to bring it back must not hide it unseen.
bool GtkWebWindow::is_visible() const {
  if (!gtk_widget_get_visible(m_window)) return false;
  GdkWindow* surface = gtk_widget_get_window(m_window);
  return surface == nullptr || (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}
void GtkWebWindow::focus() { present_window(GTK_WINDOW(m_window)); }

std::optional<WindowFrame> GtkWebWindow::frame() const {
  const int scale = display_scale();
  GdkWindow* surface = gtk_widget_get_window(m_window);
  if (surface != nullptr && gtk_widget_get_mapped(m_window)) {
    GdkRectangle outer;
    gdk_window_get_frame_extents(surface, &outer);
    return WindowFrame{{outer.x * scale, outer.y * scale, (outer.x + outer.width) * scale,
                        (outer.y + outer.height) * scale},
                       gdk_window_get_width(surface) * scale,
                       gdk_window_get_height(surface) * scale};
  }
  // Not on screen: where it will appear, as far as GTK knows.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
  return WindowFrame{{x * scale, y * scale, (x + width) * scale, (y + height) * scale}, width * scale, height * scale};
}

void GtkWebWindow::set_logical_size(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  // The window is not resizable: it takes the size its content asks for.
  gtk_widget_set_size_request(GTK_WIDGET(m_view), width, height);
  gtk_window_resize(GTK_WINDOW(m_window), width, height);
}

void GtkWebWindow::set_frame(ScreenPoint top_left, int content_width, int content_height) {
  const double scale = display_scale();
  set_logical_size(static_cast<int>(std::lround(content_width / scale)),
                   static_cast<int>(std::lround(content_height / scale)));
  gtk_window_move(GTK_WINDOW(m_window), static_cast<int>(std::floor(top_left.x / scale)),
                  static_cast<int>(std::floor(top_left.y / scale)));
}

void GtkWebWindow::center(int logical_width, int logical_height) {
  set_logical_size(logical_width, logical_height);
  GdkDisplay* display = gtk_widget_get_display(m_window);
  GdkWindow* surface = gtk_widget_get_window(m_window);
  GdkMonitor* monitor = nullptr;
  if (surface != nullptr) {
    monitor = gdk_display_get_monitor_at_window(display, surface);
  } else {
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  gtk_window_move(GTK_WINDOW(m_window), area.x + (area.width - std::max(logical_width, 1)) / 2,
                  area.y + (area.height - std::max(logical_height, 1)) / 2);
}

void GtkWebWindow::run_page_script(std::string function_body, ScriptDone done) {
  expect_main_thread("a page script");
  auto* call = new ScriptCall{std::move(done)};
  webkit_web_view_call_async_javascript_function(m_view, function_body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_script_finished, call);
}

gboolean GtkWebWindow::on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self) {
  static_cast<GtkWebWindow*>(self)->handle_call(value, reply);
  return TRUE;
}

void GtkWebWindow::handle_call(JSCValue* value, WebKitScriptMessageReply* reply) {
  expect_main_thread("a page call");
  // Each view has its own content manager, so the call is from this view. It must also come from
  // a document of our own origin: navigation elsewhere is refused, and this checks it again on
  // every call. (Frames can only hold our own assets: the policy refuses other sources, and our
  // HTML forbids being framed.)
  const char* uri = webkit_web_view_get_uri(m_view);
  if (uri == nullptr || !is_own_page_uri(uri)) {
    webkit_script_message_reply_return_error_message(reply, std::string(k_bridge_refused).c_str());
    return;
  }
  // A call that cannot be read is refused here, through the message's own reply. A call that can
  // is acknowledged here too, and answered later by its id: the engine drops the JavaScript
  // context of its script messages when the bridge has been quiet for a while, so nothing of it
  // may be kept for an answer that comes later.
  auto text = call_text(value);
  std::expected<PageCall, std::string> call =
      text ? parse_page_call(*text) : std::unexpected(std::string(text.error()));
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, call.error().c_str());
    return;
  }
  EnginePtr<JSCValue> accepted(jsc_value_new_undefined(jsc_value_get_context(value)));
  webkit_script_message_reply_return_value(reply, accepted.get());

  m_callbacks.invoke(Invocation{std::move(call->command), std::move(call->args), m_label,
                                answer_by_id(m_queue, m_handle, std::move(call->id)), m_channels});
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_own_page_uri(uri) && !replaces_the_page_state(action)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // Never turn a response into a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  window->m_callbacks.event(*window, WindowEvent::close_requested);
  return TRUE;  // closing is the application's decision: it hides
}

gboolean GtkWebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  window->m_callbacks.event(*window, WindowEvent::focus_lost);
  return FALSE;
}

}  // namespace tallyvane::platform::gtk
