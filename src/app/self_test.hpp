#pragma once
// The desktop self-test: drives the real page in the real window through a script and prints
// result lines prefixed with k_self_test_prefix on standard output (the web engine prints noise on
// both streams). Only builds with test hooks start it (main.cpp).
//
// The script is the body of a function run in the page; it sets
// globalThis.__tallyvaneSelfTest = { async shown() {...}, async hidden() {...} }, each returning a
// JSON value. The runner waits for the page, shows the window, runs shown(), saves a screenshot,
// optionally waits for a second start of the program, hides the window, runs hidden() and quits.
//
// The layout pass replaces shown() and hidden(): the runner calls layout(0), layout(1), ... until
// one answers {"done": true}. Every other answer puts the page in a state named by its "name"
// (lower-case letters, digits and hyphens); the runner saves the screen as <name>.png in the
// layout folder and reports where the panel is on it.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace tallyvane::app {

inline constexpr std::string_view k_self_test_prefix = "TVSELFTEST ";

struct SelfTestOptions {
  std::filesystem::path script;
  std::optional<std::filesystem::path> screenshot;
  bool expect_second_instance = false;
  std::optional<std::filesystem::path> layout_folder;  // set: the layout pass
};

class SelfTest : public std::enable_shared_from_this<SelfTest> {
 public:
  SelfTest(platform::Shell& shell, std::string window_label, SelfTestOptions options);

  // Main thread, once the window exists.
  void start();
  // Main thread: a second start handed over.
  void second_instance_arrived();

 private:
  void wait_for_page(int attempts_left);
  using ScriptResult = std::move_only_function<void(std::string json)>;
  void run_call(std::string call, std::string what, ScriptResult next);
  void run_stage(std::string_view stage, std::move_only_function<void()> next);
  void run_layout_step(int step);
  void save_layout_screen(int step, const std::string& name);
  void finish();
  void after_shown();
  void wait_for_second_instance(int attempts_left);
  void run_hidden();
  void fail(std::string_view reason);
  platform::WebWindow* window();

  platform::Shell& m_shell;
  std::string m_label;
  SelfTestOptions m_options;
  std::string m_script;
  bool m_second_instance = false;
  bool m_finished = false;
};

// One result line: prefix, the words, a line feed; flushed at once.
void print_self_test_line(std::string_view words);

}  // namespace tallyvane::app
