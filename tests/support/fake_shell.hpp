#pragma once
// A shell without a display for the application's tests: windows that only remember whether they
// are shown, dialogs and quits that are recorded, and main-thread work run at once.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace tallyvane::testing {

class FakeWindow final : public platform::WebWindow {
 public:
  explicit FakeWindow(std::string label) : m_label(std::move(label)) {}
  const std::string& label() const override { return m_label; }
  void show() override { visible = true; }
  void hide() override { visible = false; }
  bool is_visible() const override { return visible; }
  void focus() override { ++focus_calls; }
  void run_page_script(std::string, ScriptDone done) override { done(std::unexpected(std::string("no page"))); }

  bool visible = false;
  int focus_calls = 0;

 private:
  std::string m_label;
};

class FakeShell final : public platform::Shell {
 public:
  std::expected<platform::WebWindow*, std::string> create_web_window(const platform::WebWindowOptions& options) override {
    if (fail_windows) return std::unexpected(std::string("no windows here"));
    created.push_back(options);
    auto& window = windows[options.label];
    window = std::make_unique<FakeWindow>(options.label);
    return window.get();
  }
  platform::WebWindow* find_window(std::string_view label) override { return window(label); }
  FakeWindow* window(std::string_view label) {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second.get();
  }
  std::expected<void, std::string> set_default_icon(std::span<const platform::IconImage> images) override {
    icon_sizes.clear();
    for (const auto& image : images) icon_sizes.push_back(image.size);
    return {};
  }
  void show_message_dialog(const platform::MessageDialog& dialog) override { dialogs.push_back(dialog); }
  void quit(int code) override { exit_code = code; }
  std::expected<void, std::string> save_screenshot(const std::filesystem::path&) override {
    return std::unexpected(std::string("no screen"));
  }
  void run_on_main_after(std::chrono::milliseconds, std::move_only_function<void()> task) override { task(); }
  void run_on_main(std::move_only_function<void()> task) override { task(); }
  bool run_on_main_and_wait(std::move_only_function<void()> task) override {
    task();
    return true;
  }

  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::vector<platform::WebWindowOptions> created;
  std::vector<int> icon_sizes;
  std::vector<platform::MessageDialog> dialogs;
  std::optional<int> exit_code;
  bool fail_windows = false;
};

}  // namespace tallyvane::testing
