#pragma once
// One GTK window holding one WebKitGTK view of the embedded page, with its end of the command
// bridge. Internal to the Linux shell.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/main_thread.hpp"
#include "platform/main_queue.hpp"
#include "platform/shell.hpp"

namespace tallyvane::platform::gtk {

class GtkWebWindow final : public WebWindow {
 public:
  struct Callbacks {
    std::function<void(Invocation)> invoke;
    std::function<void(WebWindow&, WindowEvent)> event;
  };

  static std::expected<std::unique_ptr<GtkWebWindow>, std::string> create(GtkApplication* application,
                                                                          WebKitWebContext* context,
                                                                          const WebWindowOptions& options,
                                                                          std::shared_ptr<MainQueue> queue,
                                                                          Callbacks callbacks);
  ~GtkWebWindow() override;

  const std::string& label() const override { return m_label; }
  void show() override;
  void hide() override;
  bool is_visible() const override;
  void focus() override;
  std::optional<WindowFrame> frame() const override;
  void set_frame(ScreenPoint top_left, int content_width, int content_height) override;
  void center(int logical_width, int logical_height) override;
  void run_page_script(std::string function_body, ScriptDone done) override;

  // The toplevel, for the dialogs that belong to it.
  GtkWindow* gtk_window() const { return GTK_WINDOW(m_window); }

  // The view, while the window exists; channel messages and answers reach it only on the main
  // thread, through this handle, so that they see the window's end. It holds no reference.
  struct ViewHandle {
    WebKitWebView* view = nullptr;
  };

 private:
  GtkWebWindow(std::string label, std::shared_ptr<MainQueue> queue, Callbacks callbacks);

  static gboolean on_invoke(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_focus_out(GtkWidget* widget, GdkEvent* event, gpointer self);

  void handle_call(JSCValue* value, WebKitScriptMessageReply* reply);
  void set_logical_size(int width, int height);

  std::string m_label;
  std::shared_ptr<MainQueue> m_queue;
  Callbacks m_callbacks;
  GtkWidget* m_window = nullptr;  // owned by GTK; destroyed in the destructor
  WebKitWebView* m_view = nullptr;
  EnginePtr<WebKitUserContentManager> m_content;
  std::shared_ptr<ViewHandle> m_handle = std::make_shared<ViewHandle>();
  std::shared_ptr<ChannelSink> m_channels;
};

}  // namespace tallyvane::platform::gtk
