/*
 * Runs the test as a chain of callbacks: each step asks the page or the shell for something, and
 * the answer starts the next one. start loads the script and polls the page; then either the
 * stages shown and hidden run around an optional screenshot, or run_layout_step and
 * save_layout_screen call each other until the page says it is done. Pending callbacks hold the
 * object through shared_from_this, so a shared_ptr must own it before start is called. The run
 * ends in finish or fail, and the first of them decides the exit code, 0 or 2.
 */
#include "app/self_test.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "util/file_io.hpp"
#include "util/json_read.hpp"

namespace tallyvane::app {

using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t k_max_script_bytes = 1 << 20;
// Sets the length of both waits: 300 attempts of 100 ms make 30 s. While the page loads, the time
// its answers take comes on top.
constexpr auto k_poll = 100ms;
constexpr int k_page_attempts = 300;            // 30 s for the page to load
constexpr int k_second_instance_attempts = 300; // 30 s for the second start to arrive
// Ends a script that never answers done: steps 0 to 399 may run, step 400 fails.
constexpr int k_max_layout_steps = 400;
constexpr std::size_t k_max_state_name = 80;
// The web view paints before the page's script answers; the window reaches the screen a frame later.
constexpr auto k_layout_paint_delay = 150ms;

// All three conditions are needed: a complete document says nothing about its origin or about what
// its scripts have rendered so far. The result comes back as JSON text, so wait_for_page compares
// it with "true".
constexpr const char* k_page_ready =
    "return document.readyState === 'complete' && location.origin === 'tallyvane://app' && "
    "document.querySelector('.quick-footer-version, .consent-gate') !== null;";

// A state name becomes a file name: nothing that could leave the folder or hide the file.
bool is_state_name(std::string_view name) {
  // The empty check must precede front(), which is undefined on an empty view. "panel-2" passes;
  // "Panel", "a/b", "a.b" and "-a" do not.
  return !name.empty() && name.size() <= k_max_state_name && name.front() != '-' &&
         std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

// The flush matters when standard output is a pipe: it is then buffered in blocks, and a reader
// would see the line late.
void print_self_test_line(std::string_view words) {
  std::string line(k_self_test_prefix);
  line += words;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

SelfTest::SelfTest(platform::Shell& shell, std::string window_label, SelfTestOptions options)
    : m_shell(shell), m_label(std::move(window_label)), m_options(std::move(options)) {}

// Looked up again for each step, because the window may have gone while a callback was pending.
platform::WebWindow* SelfTest::window() { return m_shell.find_window(m_label); }

void SelfTest::start() {
  auto script = util::read_file_capped(m_options.script, k_max_script_bytes);
  if (!script) return fail("the self-test script could not be read: " + m_options.script.string());
  m_script = std::move(*script);
  print_self_test_line("started");
  wait_for_page(k_page_attempts);
}

// Only sets a flag that wait_for_second_instance polls, so a second start that arrives early, say
// during shown(), still counts.
void SelfTest::second_instance_arrived() {
  m_second_instance = true;
  print_self_test_line("second-instance");
}

// Shares m_finished with finish: whichever comes first prints its line and quits, and a later call
// of either does nothing.
void SelfTest::fail(std::string_view reason) {
  if (m_finished) return;
  m_finished = true;
  print_self_test_line("failed " + std::string(reason));
  m_shell.quit(2);
}

// A script error counts as "not ready yet" and is retried like a false answer. With 300 attempts
// the page is asked up to 301 times, with 300 pauses between.
void SelfTest::wait_for_page(int attempts_left) {
  auto* page = window();
  if (page == nullptr) return fail("the window is gone");
  page->run_page_script(k_page_ready, [self = shared_from_this(), attempts_left](auto result) {
    if (result && *result == "true") {
      self->window()->show();
      // A layout run never enters the stages, so the screenshot and expect_second_instance options
      // have no effect in it.
      if (self->m_options.layout_folder) return self->run_layout_step(0);
      self->run_stage("shown", [self] { self->after_shown(); });
      return;
    }
    if (attempts_left <= 0) return self->fail("the page did not load");
    self->m_shell.run_on_main_after(k_poll, [self, attempts_left] { self->wait_for_page(attempts_left - 1); });
  });
}

void SelfTest::run_call(std::string call, std::string what, ScriptResult next) {
  auto* page = window();
  if (page == nullptr) return fail("the window is gone");
  // The whole script is sent again ahead of every call, so it must bear being run repeatedly in
  // the same page. For the first stage the text ends in "return await
  // globalThis.__tallyvaneSelfTest.shown();".
  std::string body = m_script + "\nreturn await globalThis.__tallyvaneSelfTest." + call + ";";
  page->run_page_script(std::move(body), [self = shared_from_this(), what = std::move(what),
                                          next = std::move(next)](auto result) mutable {
    if (!result) return self->fail(what + ": " + result.error());
    next(std::move(*result));
  });
}

void SelfTest::run_stage(std::string_view stage, std::move_only_function<void()> next) {
  run_call(std::string(stage) + "()", "stage " + std::string(stage),
           [self = shared_from_this(), stage = std::string(stage), next = std::move(next)](std::string json) mutable {
             // The answer is printed, not judged: the next step runs whatever JSON the stage
             // returned. Only a script error ends the run here.
             print_self_test_line(stage + " " + json);
             next();
           });
}

void SelfTest::run_layout_step(int step) {
  if (step >= k_max_layout_steps) return fail("the layout pass did not end");
  run_call("layout(" + std::to_string(step) + ")", "layout step " + std::to_string(step),
           [self = shared_from_this(), step](std::string json) {
             print_self_test_line("layout " + json);
             auto answer = util::parse_json(json, util::RepeatedMembers::reject);
             const std::string which = "layout step " + std::to_string(step);
             if (!answer || !answer->is_object()) return self->fail(which + " answered no object");
             // Tested before the name, so the last answer needs none. Only the boolean true ends
             // the pass; {"done": false, "name": "a"} goes on to a picture.
             if (const auto* done = util::find_member(&*answer, "done"); done && *done == true) return self->finish();
             const std::string* name = util::find_string_member(&*answer, "name");
             if (name == nullptr || !is_state_name(*name)) return self->fail(which + " named no state");
             // The name is copied because the pointer leads into the parsed answer, which is gone
             // before the delayed callback runs.
             self->m_shell.run_on_main_after(k_layout_paint_delay,
                                             [self, step, name = *name] { self->save_layout_screen(step, name); });
           });
}

void SelfTest::save_layout_screen(int step, const std::string& name) {
  auto* page = window();
  if (page == nullptr) return fail("the window is gone");
  const std::filesystem::path png = *m_options.layout_folder / (name + ".png");
  if (auto saved = m_shell.save_screenshot(png); !saved) return fail("screenshot " + name + ": " + saved.error());
  // Where the panel's content is on the screen, so that the picture can be cut to it.
  nlohmann::json shot = {{"name", name}, {"path", png.string()}};
  // Position comes from the outer frame, size from the content. Without a frame the line carries
  // name and path alone, and the pass goes on.
  if (auto frame = page->frame()) {
    shot["left"] = frame->outer.left;
    shot["top"] = frame->outer.top;
    shot["width"] = frame->content_width;
    shot["height"] = frame->content_height;
  }
  // The indent of -1 keeps the JSON on one line, as a result line must be; the replace handler
  // stops a path that is not valid UTF-8 from throwing.
  print_self_test_line("layout-screen " + shot.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // Called only after the picture is saved, so the page does not change state under it.
  run_layout_step(step + 1);
}

void SelfTest::finish() {
  if (m_finished) return;
  m_finished = true;
  print_self_test_line("done");
  m_shell.quit(0);
}

void SelfTest::after_shown() {
  // Give the answer a moment to reach the screen before the picture is taken.
  m_shell.run_on_main_after(500ms, [self = shared_from_this()] {
    if (self->m_options.screenshot) {
      auto saved = self->m_shell.save_screenshot(*self->m_options.screenshot);
      if (!saved) return self->fail("screenshot: " + saved.error());
      print_self_test_line("screenshot " + self->m_options.screenshot->string());
    }
    if (self->m_options.expect_second_instance) {
      self->wait_for_second_instance(k_second_instance_attempts);
    } else {
      self->run_hidden();
    }
  });
}

void SelfTest::wait_for_second_instance(int attempts_left) {
  // The flag is tested before the count, so an arrival during the last pause is still accepted.
  if (m_second_instance) return run_hidden();
  if (attempts_left <= 0) return fail("no second start arrived");
  m_shell.run_on_main_after(k_poll, [self = shared_from_this(), attempts_left] {
    self->wait_for_second_instance(attempts_left - 1);
  });
}

void SelfTest::run_hidden() {
  auto* page = window();
  if (page == nullptr) return fail("the window is gone");
  // Hidden before the stage starts, so that hidden() runs while the window is off the screen.
  page->hide();
  run_stage("hidden", [self = shared_from_this()] { self->finish(); });
}

}  // namespace tallyvane::app
