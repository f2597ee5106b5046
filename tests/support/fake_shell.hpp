#pragma once
// A desktop shell in memory for logic that drives windows, the screen and the tray: windows
// record what was done to them, the screen is a list of monitors, the tray keeps its icons and
// menus. The real shell runs in the Xvfb tests.
#include <algorithm>
#include <map>
#include <memory>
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
  std::optional<platform::WindowFrame> frame() const override { return current_frame; }
  void set_frame(platform::ScreenPoint top_left, int content_width, int content_height) override {
    int frame_width = current_frame ? current_frame->outer.width() - current_frame->content_width : 0;
    int frame_height = current_frame ? current_frame->outer.height() - current_frame->content_height : 0;
    current_frame = platform::WindowFrame{{top_left.x, top_left.y, top_left.x + content_width + frame_width,
                                           top_left.y + content_height + frame_height},
                                          content_width,
                                          content_height};
    ++placements;
  }
  void center(int logical_width, int logical_height) override { centred_at = {logical_width, logical_height}; }
  void run_page_script(std::string, ScriptDone done) override { done(std::unexpected(std::string("no page"))); }

  bool visible = false;
  int focus_calls = 0;
  int placements = 0;
  std::optional<platform::WindowFrame> current_frame;
  std::optional<std::pair<int, int>> centred_at;

 private:
  std::string m_label;
};

class FakeScreen final : public platform::Screen {
 public:
  std::optional<platform::ScreenPoint> cursor_position() override { return cursor; }
  // The monitor holding the point; like GDK, the first one when none holds it.
  std::optional<platform::MonitorLayout> monitor_at(platform::ScreenPoint point) override {
    for (const auto& layout : monitors) {
      if (point.x >= layout.monitor.left && point.x < layout.monitor.right && point.y >= layout.monitor.top &&
          point.y < layout.monitor.bottom) {
        return layout;
      }
    }
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
  }

  std::vector<platform::MonitorLayout> monitors;
  std::optional<platform::ScreenPoint> cursor;
};

class FakeTrayMenu final : public platform::TrayMenu {
 public:
  explicit FakeTrayMenu(std::vector<platform::TrayMenuItem> menu_items) : items(std::move(menu_items)) {}
  bool set_text(std::string_view id, std::string_view text) override {
    for (auto& item : items) {
      if (!item.separator && item.id == id) {
        item.text = std::string(text);
        return true;
      }
    }
    return false;
  }
  std::vector<platform::TrayMenuItem> items;
  std::function<void(std::string_view)> on_item;
};

class FakeTrayIcon final : public platform::TrayIcon {
 public:
  explicit FakeTrayIcon(platform::TrayIconSettings icon_settings)
      : settings(std::move(icon_settings)), visible(settings.visible) {}
  const std::string& id() const override { return settings.id; }
  bool set_tooltip(std::string_view text) override {
    settings.tooltip = std::string(text);
    return accepts_changes;
  }
  bool set_images(std::span<const platform::RgbaImage> images) override {
    settings.images.assign(images.begin(), images.end());
    return accepts_changes;
  }
  bool set_visible(bool shown) override {
    visible = shown;
    return accepts_changes;
  }
  bool set_label(std::string_view text) override {
    label = std::string(text);
    return accepts_changes;
  }
  platform::TrayIconSettings settings;
  bool visible = true;
  std::optional<std::string> label;
  bool accepts_changes = true;
};

class FakeTray final : public platform::Tray {
 public:
  std::expected<std::shared_ptr<platform::TrayMenu>, std::string> create_menu(
      std::vector<platform::TrayMenuItem> items, std::function<void(std::string_view)> on_item) override {
    auto menu = std::make_shared<FakeTrayMenu>(std::move(items));
    menu->on_item = std::move(on_item);
    menus.push_back(menu);
    return menu;
  }
  std::expected<platform::TrayIcon*, std::string> create_icon(platform::TrayIconSettings settings) override {
    if (refuse_icons) return std::unexpected(*refuse_icons);
    icons.push_back(std::make_unique<FakeTrayIcon>(std::move(settings)));
    return icons.back().get();
  }
  platform::TrayIcon* find_icon(std::string_view id) override {
    auto found = std::find_if(icons.begin(), icons.end(), [&](const auto& icon) { return icon->id() == id; });
    return found == icons.end() ? nullptr : found->get();
  }
  std::optional<std::string> host_program() const override { return host; }
  void on_host_changed(std::function<void()> listener) override { host_listener = std::move(listener); }
  // As when a host starts or is replaced.
  void change_host(std::optional<std::string> program) {
    host = std::move(program);
    if (host_listener) host_listener();
  }
  std::optional<std::string> host;
  std::function<void()> host_listener;
  std::optional<std::string> refuse_icons;  // create_icon's error, when set
  std::vector<std::shared_ptr<FakeTrayMenu>> menus;
  std::vector<std::unique_ptr<FakeTrayIcon>> icons;
};

class FakeShell final : public platform::Shell {
 public:
  std::expected<platform::WebWindow*, std::string> create_web_window(
      const platform::WebWindowOptions& options) override {
    if (fail_windows) return std::unexpected(std::string("no windows here"));
    if (find_window(options.label) != nullptr) return std::unexpected(std::string("exists"));
    created.push_back(options);
    auto& window = windows[options.label];
    window = std::make_unique<FakeWindow>(options.label);
    return window.get();
  }
  platform::WebWindow* find_window(std::string_view label) override { return window(label); }
  FakeWindow* window(std::string_view label) {
    auto found = windows.find(std::string(label));
    return found == windows.end() ? nullptr : found->second.get();
  }
  std::expected<void, std::string> set_default_icon(std::span<const platform::IconImage> images) override {
    // Like the real shell, the decoded images become the default icon (blank ones here).
    icon_sizes.clear();
    icon.clear();
    for (const auto& image : images) {
      icon_sizes.push_back(image.size);
      icon.push_back({image.size, image.size,
                      std::vector<std::uint8_t>(static_cast<std::size_t>(image.size) * image.size * 4)});
    }
    return {};
  }
  std::vector<platform::RgbaImage> default_icon() const override { return icon; }
  platform::Screen& screen() override { return fake_screen; }
  platform::Tray& tray() override { return fake_tray; }
  void show_message_dialog(const platform::MessageDialog& dialog) override { dialogs.push_back(dialog); }
  std::optional<platform::ChosenFile> choose_file(const platform::FileDialogRequest& request) override {
    file_dialogs.push_back(request);
    if (on_file_dialog) on_file_dialog();
    return chosen_file;
  }
  // Answers with the next of `answers` (none left: declines).
  bool ask_question(const platform::QuestionDialog& dialog) override {
    questions.push_back(dialog);
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  void quit(int code) override { exit_code = code; }
  std::expected<void, std::string> save_screenshot(const std::filesystem::path&) override {
    return std::unexpected(std::string("no screen"));
  }
  // Kept, not run: a test runs them when it wants (a task that schedules itself again would
  // otherwise never end).
  void run_on_main_after(std::chrono::milliseconds delay, std::move_only_function<void()> task) override {
    delayed.emplace_back(delay, std::move(task));
  }
  void run_on_main(std::move_only_function<void()> task) override { task(); }
  bool run_on_main_and_wait(std::move_only_function<void()> task) override {
    task();
    return true;
  }

  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::vector<platform::WebWindowOptions> created;
  std::vector<int> icon_sizes;
  std::vector<platform::RgbaImage> icon;  // what default_icon answers
  FakeScreen fake_screen;
  FakeTray fake_tray;
  std::vector<platform::MessageDialog> dialogs;
  std::vector<platform::FileDialogRequest> file_dialogs;
  std::optional<platform::ChosenFile> chosen_file;  // what every file dialog answers; none: cancelled
  std::function<void()> on_file_dialog;             // runs while the dialog is "up"
  std::vector<platform::QuestionDialog> questions;
  std::vector<bool> answers;
  std::vector<std::pair<std::chrono::milliseconds, std::move_only_function<void()>>> delayed;
  std::optional<int> exit_code;
  bool fail_windows = false;
};

}  // namespace tallyvane::testing
