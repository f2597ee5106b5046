#pragma once
// The desktop shell as the application sees it: windows that show the page, the command bridge,
// dialogs and the main loop. No toolkit type appears here; src/platform/linux/ implements it with
// GTK 3 and WebKitGTK.
//
// Threads: the shell's own calls and every hook run on the main thread. From other threads use
// run_on_main / run_on_main_and_wait, Reply::send and Channel::post, which marshal to it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge.hpp"
#include "platform/file_dialogs.hpp"
#include "platform/screen.hpp"
#include "platform/tray.hpp"

namespace tallyvane::platform {

struct WebWindowOptions {
  std::string label;               // how commands and events name the window ("quick" for the panel)
  std::string title;
  int width = 360;                 // logical pixels
  int height = 660;
  bool resizable = false;
  bool decorated = false;
  bool always_on_top = true;
  bool skip_taskbar = true;
  bool all_workspaces = true;
  std::string page = "/index.html";  // a path of the embedded page
};

// Physical screen pixels. The outer frame includes what the window manager draws around the
// content (nothing for an undecorated window).
struct WindowFrame {
  ScreenRect outer;
  int content_width = 0;
  int content_height = 0;
};

class WebWindow {
 public:
  virtual ~WebWindow() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  // On the screen: shown, and not minimised by the window manager.
  virtual bool is_visible() const = 0;
  virtual void focus() = 0;

  // Where the window is, or none when the window system cannot say.
  virtual std::optional<WindowFrame> frame() const = 0;
  // Sizes the content and puts the outer frame's top-left corner on `top_left`; physical pixels.
  virtual void set_frame(ScreenPoint top_left, int content_width, int content_height) = 0;
  // Sizes the content in logical pixels and centres the window on its monitor.
  virtual void center(int logical_width, int logical_height) = 0;

  // Runs `function_body` as the body of an async function in the page and hands back the JSON
  // text of what it returned, or the error text. For diagnostics and the self-test only: the
  // page never depends on it.
  using ScriptDone = std::move_only_function<void(std::expected<std::string, std::string>)>;
  virtual void run_page_script(std::string function_body, ScriptDone done) = 0;
};

enum class WindowEvent { close_requested, focus_lost };

enum class DialogKind { info, warning, error };

struct MessageDialog {
  std::string title;
  std::string text;
  DialogKind kind = DialogKind::info;
};

// A question with two buttons of its own; the first accepts.
struct QuestionDialog {
  std::string title;
  std::string text;
  DialogKind kind = DialogKind::info;
  std::string accept_label;
  std::string decline_label;
};

struct IconImage {
  int size;
  std::span<const unsigned char> png;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Main thread. The window is created hidden and loads its page at once.
  virtual std::expected<WebWindow*, std::string> create_web_window(const WebWindowOptions& options) = 0;
  virtual WebWindow* find_window(std::string_view label) = 0;
  // The icon of every window. Fails when no image of the set decodes.
  virtual std::expected<void, std::string> set_default_icon(std::span<const IconImage> images) = 0;
  // The images of set_default_icon, decoded; empty before it succeeded.
  virtual std::vector<RgbaImage> default_icon() const = 0;
  virtual Screen& screen() = 0;
  virtual Tray& tray() = 0;
  // Blocks (a nested main loop) until the user closes it.
  virtual void show_message_dialog(const MessageDialog& dialog) = 0;
  // Blocks (a nested main loop) until the user closes it; none when the user cancelled.
  virtual std::optional<ChosenFile> choose_file(const FileDialogRequest& request) = 0;
  // Blocks the same way; true only when the user chose the accepting button (closing declines).
  virtual bool ask_question(const QuestionDialog& dialog) = 0;
  // Ends the main loop; the shell's run returns `exit_code`.
  virtual void quit(int exit_code) = 0;
  // Saves the whole screen as PNG (the self-test's artefact).
  virtual std::expected<void, std::string> save_screenshot(const std::filesystem::path& png) = 0;

  // Main thread: runs the task on the main thread after `delay`; dropped after shutdown.
  virtual void run_on_main_after(std::chrono::milliseconds delay, std::move_only_function<void()> task) = 0;

  // Any thread. Tasks run on the main thread in the order posted; after shutdown they are dropped.
  virtual void run_on_main(std::move_only_function<void()> task) = 0;
  // Any thread: runs the task on the main thread and returns once it has run (true), or when the
  // shell shut down first (false). On the main thread it runs the task at once.
  virtual bool run_on_main_and_wait(std::move_only_function<void()> task) = 0;
};

// What the application plugs into the shell. Every hook runs on the main thread.
struct ShellHooks {
  // Once, in the first instance, before anything is shown. An error ends start-up through
  // `start_failed`.
  std::function<std::expected<void, std::string>(Shell&)> setup;
  // The shell's build failed (a setup error arrives as "error encountered during setup hook: "
  // followed by its text). Report it and call quit.
  std::function<void(Shell&, std::string_view error)> start_failed;
  // A second start of the program handed over to this one and exited.
  std::function<void(Shell&)> second_instance;
  // One page call. The hook owns the invocation and answers it once, now or later.
  std::function<void(Shell&, Invocation)> invoke;
  std::function<void(Shell&, WebWindow&, WindowEvent)> window_event;
  // The main loop has ended and work posted to the main thread is refused from now on; the shell
  // is still whole. The application ends its background work here, before the shell goes.
  std::function<void(Shell&)> stopped;
};

inline constexpr std::string_view k_setup_error_prefix = "error encountered during setup hook: ";

}  // namespace tallyvane::platform
