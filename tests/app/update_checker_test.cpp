/*
 * Runs whole update checks against a local release server and records what the user would see:
 * messages, questions, restarts and error lines. A check fetches the signed manifest, compares its
 * version with the running 0.1.5, offers a newer one and, if accepted, verifies the package,
 * replaces the executable and asks for a restart. Two flags in ProcessFlags tie concurrent checks
 * together: one marks a running check, the other a user's request that the running check must
 * answer. The last test drives the background schedule alone, with a simulated clock and no
 * server.
 */
#include "app/update_checker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/run.hpp"
#include "app/shell_events.hpp"
#include "desktop/native_texts.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_shell.hpp"
#include "update_server.hpp"

namespace tallyvane::app {
namespace {

constexpr std::string_view k_old_build = "old build";
constexpr std::string_view k_new_build = "#!/bin/sh\necho new build\n";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Expected texts come from the same localized templates as the dialogs, so most tests do not
// depend on the exact wording.
std::string fill(std::string_view text, std::string_view key, std::string_view value) {
  const desktop::Placeholder values[] = {{key, value}};
  return desktop::fill_placeholders(text, values);
}

class UpdateCheck : public ::testing::Test {
 protected:
  UpdateCheck() {
    std::ofstream(executable, std::ios::binary) << k_old_build;
    std::filesystem::permissions(executable, std::filesystem::perms(0755));
  }

  UpdateCheckContext context() { return context_with(flags); }
  // The checker reads and clears the flags passed here, so a test can use the fixture's own or
  // those of an application. The callbacks capture the fixture, so a context must not be used
  // after it is gone.
  UpdateCheckContext context_with(ProcessFlags& checked_flags) {
    // The updater is built only when the checker calls this function, not when the context is put
    // together.
    UpdateCheckContext context{checked_flags, [this] { return Updater::build(server.options(executable)); }, {}, nullptr,
                               nullptr};
    context.dialogs.show = [this](const platform::MessageDialog& dialog) {
      // A check may run on a thread other than the test's, so the lists are appended to under the
      // lock.
      std::lock_guard lock(m_mutex);
      shown.push_back(describe(dialog.kind) + "|" + dialog.title + "|" + dialog.text);
    };
    context.dialogs.ask = [this](const platform::QuestionDialog& dialog) {
      std::lock_guard lock(m_mutex);
      asked.push_back(dialog);
      return accept_offer;
    };
    // Only the path is recorded; no process is replaced in these tests.
    context.restart = [this](const std::filesystem::path& target) { restarted.push_back(target); };
    context.write_error_line = [this](std::string_view line) { error_lines.emplace_back(line); };
    return context;
  }

  static std::string describe(platform::DialogKind kind) { return kind == platform::DialogKind::error ? "error" : "info"; }

  // A running flag left at 1 would turn the next check away, and a leftover request would make a
  // later background check report to nobody.
  void expect_flags_cleared() {
    EXPECT_EQ(flags.update_check_running.load(), 0);
    EXPECT_EQ(flags.update_check_requested.load(), 0);
  }

  testing::UpdateServer server;
  testing::TempDir install;
  // Built from install, so it must be declared after it; the constructor body then writes the old
  // build there.
  const std::filesystem::path executable = install / "tallyvane";
  ProcessFlags flags;
  bool accept_offer = false;
  std::mutex m_mutex;
  std::vector<std::string> shown;
  std::vector<platform::QuestionDialog> asked;
  std::vector<std::filesystem::path> restarted;
  std::vector<std::string> error_lines;
};

TEST_F(UpdateCheck, UpToDateIsShownOnlyWhenSomebodyAsked) {
  const desktop::LocalizedTexts& english = desktop::localized_texts(0);
  const std::string up_to_date =
      "info|" + std::string(english.up_to_date_title) + "|" + fill(english.up_to_date_body, "version", "0.1.5");
  struct Case {
    const char* published;
    bool interactive;
    bool requested;
    bool reported;
  };
  // The running version is 0.1.5. Both 0.1.4 and the pre-release 0.1.5-rc.1 sort below it and
  // count as up to date, and the dialog names the running version, not the published one. Either
  // an interactive call or a set request flag is enough to get the dialog.
  for (const Case& c : {Case{"0.1.5", true, false, true}, Case{"0.1.4", false, true, true},
                        Case{"0.1.5", false, false, false}, Case{"0.1.5-rc.1", false, false, false}}) {
    SCOPED_TRACE(std::string(c.published) + (c.interactive ? " interactive" : "") + (c.requested ? " requested" : ""));
    shown.clear();
    server.publish(c.published, std::string(k_new_build));
    flags.update_check_requested = c.requested ? 1 : 0;
    EXPECT_TRUE(check_for_updates(context(), c.interactive));
    EXPECT_EQ(shown, c.reported ? std::vector<std::string>{up_to_date} : std::vector<std::string>{});
    EXPECT_TRUE(asked.empty());
    expect_flags_cleared();
  }
  // The server counts hits over all four cases, so this one check covers them all.
  EXPECT_EQ(server.hits("/package"), 0);
  EXPECT_TRUE(error_lines.empty());
}

TEST_F(UpdateCheck, OffersANewerReleaseUnaskedInTheCurrentLanguageAndADeclineChangesNothing) {
  server.publish("0.2.0", std::string(k_new_build));
  // Index 1 selects the French texts, so a dialog that ignored the setting would show up as a
  // mismatch.
  flags.language_index = 1;
  const desktop::LocalizedTexts& french = desktop::localized_texts(1);

  // The result tells whether the check itself worked, so a declined offer still gives true.
  EXPECT_TRUE(check_for_updates(context(), false));
  ASSERT_EQ(asked.size(), 1u);
  const desktop::Placeholder versions[] = {{"new", "0.2.0"}, {"current", "0.1.5"}};
  EXPECT_EQ(asked[0].title, french.update_title);
  EXPECT_EQ(asked[0].text, desktop::fill_placeholders(french.update_body, versions));
  EXPECT_EQ(asked[0].accept_label, french.install_button);
  EXPECT_EQ(asked[0].decline_label, french.later_button);
  EXPECT_EQ(asked[0].kind, platform::DialogKind::info);

  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(server.hits("/package"), 0);
  EXPECT_EQ(read_text(executable), k_old_build);
  EXPECT_TRUE(restarted.empty());
  expect_flags_cleared();
}

TEST_F(UpdateCheck, AnAcceptedOfferReplacesTheExecutableAndRestartsIt) {
  server.publish("0.2.0", std::string(k_new_build));
  accept_offer = true;

  EXPECT_TRUE(check_for_updates(context(), true));
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(read_text(executable), k_new_build);
  // The new file needs the old one's execute permission, or the restart could not run it.
  EXPECT_EQ(std::filesystem::status(executable).permissions(), std::filesystem::perms(0755));
  EXPECT_EQ(restarted, std::vector<std::filesystem::path>{executable});
  // Nothing but the new file is left in the install folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(install.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"tallyvane"});
  expect_flags_cleared();
}

TEST_F(UpdateCheck, RefusesAManifestThatTheKeyDidNotSign) {
  testing::MinisignSigner stranger;
  // Only the manifest carries the stranger's signature; the package is still signed with the
  // server's key. The refusal therefore comes before any offer or download.
  server.publish("0.2.0", std::string(k_new_build), &stranger);
  const std::string reason = "The update information is not signed with the update key.";
  const desktop::LocalizedTexts& english = desktop::localized_texts(0);

  EXPECT_FALSE(check_for_updates(context(), true));
  EXPECT_EQ(shown, std::vector<std::string>{"error|" + std::string(english.check_failed_title) + "|" +
                                            fill(english.check_failed_body, "error", reason)});
  // Spelled out in full once, so that a placeholder left unfilled cannot hide behind the same
  // helper on both sides.
  EXPECT_EQ(shown.back(), "error|Update check failed|Tallyvane could not check for updates. " + reason);

  // Unasked, the failure is one line on standard error and no dialog.
  shown.clear();
  EXPECT_FALSE(check_for_updates(context(), false));
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(error_lines, std::vector<std::string>{"Automatic update check failed: " + reason});

  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(server.hits("/package"), 0);
  expect_flags_cleared();
}

TEST_F(UpdateCheck, RefusesToInstallAPackageThatTheKeyDidNotSign) {
  server.publish("0.2.0", std::string(k_new_build));
  // The manifest still holds the signature of the first package, so the offer appears as usual and
  // the mismatch is found only after the download.
  server.replace_package("#!/bin/sh\necho something else\n");
  accept_offer = true;
  const desktop::LocalizedTexts& english = desktop::localized_texts(0);

  // The check counts as successful although the installation fails. The failure is shown in a
  // dialog even though the check was not interactive, since the user has accepted an offer by
  // then.
  EXPECT_TRUE(check_for_updates(context(), false));
  EXPECT_EQ(shown, std::vector<std::string>{"error|" + std::string(english.install_failed_title) + "|" +
                                            fill(english.install_failed_body, "error",
                                                 "The update package is not signed with the update key.")});
  EXPECT_EQ(read_text(executable), k_old_build);
  EXPECT_TRUE(restarted.empty());
  expect_flags_cleared();
}

TEST_F(UpdateCheck, APickWhileTheBackgroundCheckRunsIsAnsweredByThatCheck) {
  server.publish("0.1.5", std::string(k_new_build));
  // The gate must be closed before the thread starts, or the check could finish before the pick is
  // made.
  server.hold();
  std::promise<bool> background_result;
  std::thread background([&] { background_result.set_value(check_for_updates(context(), false)); });
  // Without this wait the call below could become the running check itself and block at the gate,
  // which only this thread opens.
  server.wait_until_held();

  // What the tray item does: ask, then check. The check finds one running and leaves at once.
  flags.update_check_requested = 1;
  EXPECT_FALSE(check_for_updates(context(), true));
  // The call that was turned away must not clear the running flag, which belongs to the background
  // check, nor the request, which that check has yet to answer.
  EXPECT_EQ(flags.update_check_running.load(), 1);
  EXPECT_EQ(flags.update_check_requested.load(), 1);
  EXPECT_TRUE(shown.empty());

  server.release();
  // Joining first makes the background thread's dialog visible here and its result ready.
  background.join();
  EXPECT_TRUE(background_result.get_future().get());
  const desktop::LocalizedTexts& english = desktop::localized_texts(0);
  EXPECT_EQ(shown, std::vector<std::string>{"info|" + std::string(english.up_to_date_title) + "|" +
                                            fill(english.up_to_date_body, "version", "0.1.5")});
  // One manifest request in total shows that the pick was answered without a second check.
  EXPECT_EQ(server.hits("/latest.json"), 1);
  expect_flags_cleared();
}

TEST_F(UpdateCheck, TheTrayItemRunsAnInteractiveCheckThroughTheShellsDialogs) {
  server.publish("0.1.4", std::string(k_new_build));
  testing::FakeShell shell;
  AppServices services;
  auto app = make_application(std::move(services), {}, std::nullopt);
  // The tray handler sets the request flag in the application's state, so the checker has to share
  // those flags and not the fixture's.
  UpdateCheckContext checked = context_with(app->states.flags);
  checked.dialogs = shell_update_dialogs(shell);
  app->updates = std::make_unique<UpdateChecker>(checked);

  handle_tray_menu_event(shell, *app, "update");
  app->updates->stop();  // waits for the item's thread
  ASSERT_EQ(shell.dialogs.size(), 1u);
  EXPECT_EQ(shell.dialogs[0].title, desktop::localized_texts(0).up_to_date_title);
  EXPECT_EQ(app->states.flags.update_check_requested.load(), 0);
}

// The background schedule with a clock the test moves: each pause moves it on by its length.
TEST(UpdateCheckLoop, ChecksDailyRetriesEveryFifteenMinutesAndRunsAfterTheClockWentBack) {
  testing::FakeClock clock(1'700'000'000'000);
  const std::int64_t start = clock.now();
  std::vector<std::int64_t> sleeps;
  std::vector<std::int64_t> checks;  // seconds after the start
  const std::vector<bool> results = {false, true};  // then true
  std::size_t set_back_at = 0;
  UpdateLoop loop;
  loop.now_ms = [&] { return clock.now(); };
  loop.check = [&] {
    checks.push_back((clock.now() - start) / 1000);
    // The first check fails, the second succeeds, and any beyond the list succeed as well.
    const bool result = checks.size() > results.size() || results[checks.size() - 1];
    // The first two checks take two pauses and the third comes 96 pauses later, at pause 98. That
    // makes this 101: two normal pauses, then the one that turns the clock back.
    if (checks.size() == 3) set_back_at = sleeps.size() + 3;  // a few pauses after the third check
    return result;
  };
  loop.sleep = [&](std::chrono::seconds pause) {
    sleeps.push_back(pause.count());
    if (sleeps.size() == set_back_at) {
      clock.advance(-7'200'000);  // two hours back: before the last successful check
    } else {
      clock.advance(pause.count() * 1000);
    }
    // Returning false ends the loop. After the fourth check 49 pauses remain, about 12 hours, too
    // few for a fifth daily check.
    return sleeps.size() < 150;  // about 37 hours
  };
  update_check_loop(loop);

  EXPECT_EQ(sleeps.front(), 30);
  // Even after a success the loop wakes every 900 seconds and looks at the clock again instead of
  // sleeping a whole day, which is how it notices a clock set back.
  EXPECT_TRUE(std::all_of(sleeps.begin() + 1, sleeps.end(), [](std::int64_t s) { return s == 900; }));
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[0], 30);           // the first, 30 s after the start: fails
  EXPECT_EQ(checks[1], 930);          // retried 900 s later: succeeds
  EXPECT_EQ(checks[2], 930 + 86'400);  // the first attempt 24 h after that success
  // Three pauses later the clock went back two hours, before that success: a check runs at once.
  EXPECT_EQ(checks[3], 930 + 86'400 + 2 * 900 - 7'200);
}

}  // namespace
}  // namespace tallyvane::app
