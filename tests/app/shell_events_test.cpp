/*
 * Sends window events, tray menu items and a second start to their handlers with a fake shell in
 * place of the real one, then reads the outcome from the windows' visible flag, their focus count
 * and the shell's exit code. The fixture gives each test a new application and two windows,
 * "quick" as the panel and "other" as an ordinary window. The handlers get both objects because
 * the flags that keep the panel open live in the application's state, while the windows belong to
 * the shell.
 */
#include "app/shell_events.hpp"

#include <gtest/gtest.h>

#include "app/run.hpp"
#include "support/fake_environment.hpp"
#include "support/fake_shell.hpp"

namespace tallyvane::app {
namespace {

class ShellEvents : public ::testing::Test {
 protected:
  ShellEvents() {
    AppServices services;
    services.environment = testing::fake_environment({});
    app = make_application(std::move(services), {}, std::nullopt);
    for (const char* label : {"quick", "other"}) {
      platform::WebWindowOptions options;
      options.label = label;
      shell.create_web_window(options);
    }
  }
  testing::FakeShell shell;
  std::shared_ptr<Application> app;
};

TEST_F(ShellEvents, CloseHidesAnyWindowAndFocusLossHidesOnlyTheUnpinnedPanel) {
  for (const char* label : {"quick", "other"}) {
    shell.window(label)->visible = true;
    handle_window_event(shell, *app, *shell.window(label), platform::WindowEvent::close_requested);
    EXPECT_FALSE(shell.window(label)->visible) << label;
  }

  struct Case {
    const char* label;
    std::uint8_t pinned, dialog;
    bool stays;
  };
  const Case cases[] = {
      {"quick", 0, 0, false}, {"quick", 1, 0, true}, {"quick", 0, 1, true}, {"other", 0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.label << " pinned " << int(c.pinned) << " dialog " << int(c.dialog));
    // Flags and windows carry over from case to case, so each case sets both flags and shows its
    // window again.
    app->states.flags.panel_pinned = c.pinned;
    app->states.flags.modal_dialog_open = c.dialog;
    shell.window(c.label)->visible = true;
    handle_window_event(shell, *app, *shell.window(c.label), platform::WindowEvent::focus_lost);
    EXPECT_EQ(shell.window(c.label)->visible, c.stays);
  }
}

TEST_F(ShellEvents, TheTrayMenuOpensThePanelOrQuits) {
  handle_tray_menu_event(shell, *app, "show");
  EXPECT_TRUE(shell.window("quick")->visible);
  EXPECT_EQ(shell.window("quick")->focus_calls, 1);
  EXPECT_EQ(shell.exit_code, std::nullopt);
  handle_tray_menu_event(shell, *app, "version");
  // The exit code is an empty optional until a quit, which keeps "still running" apart from an
  // exit with code 0.
  EXPECT_EQ(shell.exit_code, std::nullopt);
  handle_tray_menu_event(shell, *app, "quit");
  EXPECT_EQ(shell.exit_code, 0);
}

TEST_F(ShellEvents, ASecondStartOpensThePanel) {
  on_second_instance(shell, *app);
  EXPECT_TRUE(shell.window("quick")->visible);
  EXPECT_EQ(shell.window("quick")->focus_calls, 1);
}

}  // namespace
}  // namespace tallyvane::app
