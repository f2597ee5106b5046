#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/run.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_environment.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/process_checks.hpp"

namespace tallyvane::app {
namespace {

class RecordingAutostart final : public platform::Autostart {
 public:
  std::expected<bool, std::string> is_enabled() override {
    calls.push_back("is_enabled");
    return enabled;
  }
  std::expected<void, std::string> enable() override {
    calls.push_back("enable");
    if (!can_enable) return std::unexpected(std::string("refused"));
    enabled = true;
    return {};
  }
  std::expected<void, std::string> disable() override {
    calls.push_back("disable");
    enabled = false;
    return {};
  }
  bool enabled = false;
  bool can_enable = true;
  std::vector<std::string> calls;
};

class SetupApp : public ::testing::Test {
 protected:
  std::shared_ptr<Application> application(platform::Environment environment, ShellAppOptions options = {}) {
    AppServices services;
    services.environment = std::move(environment);
    services.autostart = autostart;
    return make_application(std::move(services), std::move(options), std::nullopt);
  }
  platform::Environment home_environment() {
    return testing::fake_environment({{"HOME", home.path().string()},
                                      {"XDG_DATA_HOME", (home / "data").string()},
                                      {"XDG_CONFIG_HOME", (home / "config").string()}});
  }

  testing::TempDir home;
  testing::FakeShell shell;
  std::shared_ptr<RecordingAutostart> autostart = std::make_shared<RecordingAutostart>();
};

TEST_F(SetupApp, RegistersTheProviderStatesAppliesStartAtLoginAndCreatesThePanel) {
  const auto legacy = home / "data" / "Tallyvane";
  std::filesystem::create_directories(legacy);
  for (const char* name : {"quota-snapshots-v1.json", "usage-cooldowns-v1.json", "other.json"}) {
    std::ofstream(legacy / name) << "{}";
  }
  auto app = application(home_environment());
  ASSERT_TRUE(setup_app(shell, *app));

  // The earlier version's two files are gone; its folder and anything else in it stay.
  EXPECT_FALSE(std::filesystem::exists(legacy / "quota-snapshots-v1.json"));
  EXPECT_FALSE(std::filesystem::exists(legacy / "usage-cooldowns-v1.json"));
  EXPECT_TRUE(std::filesystem::exists(legacy / "other.json"));

  const auto data = home / "data" / "app.tallyvane.desktop";
  ASSERT_TRUE(app->states.providers);
  app->states.providers->cooldowns.with(
      [&](const core::CooldownStore& store) { EXPECT_EQ(store.path, data / "usage-cooldowns-v2.json"); });
  ASSERT_TRUE(app->states.additional);
  app->states.additional->cooldowns.with(
      [&](const core::CooldownStore& store) { EXPECT_EQ(store.path, data / "additional-cooldowns-v1.json"); });
  EXPECT_EQ(app->states.history.extracts().folder(), data / "history-extract-v1");

  EXPECT_EQ(autostart->calls, (std::vector<std::string>{"is_enabled", "enable", "is_enabled"}));
  EXPECT_TRUE(std::filesystem::exists(home / "config" / "app.tallyvane.desktop" / "startup-default-v1"));

  EXPECT_FALSE(shell.icon_sizes.empty());
  ASSERT_EQ(shell.created.size(), 1u);
  EXPECT_EQ(shell.created[0].label, "quick");
  EXPECT_EQ(shell.created[0].title, "Tallyvane");
  EXPECT_EQ(shell.created[0].page, "/index.html");
  EXPECT_FALSE(shell.window("quick")->visible);
}

TEST_F(SetupApp, BuildsTheTrayMenuAndIconBeforeThePanel) {
  for (bool updater : {false, true}) {
    SCOPED_TRACE(updater ? "updater on" : "updater off");
    testing::FakeShell fresh;
    AppServices services;
    services.environment = home_environment();
    services.autostart = autostart;
    std::optional<config::UpdaterSettings> settings;
    if (updater) settings = config::UpdaterSettings{"key", {"https://127.0.0.1:9/latest.json"}};
    auto app = make_application(std::move(services), {}, settings);
    ASSERT_TRUE(setup_app(fresh, *app));
    // The background check waits 30 s before its first attempt; the test ends it long before.
    EXPECT_EQ(app->updates != nullptr, updater);

    ASSERT_EQ(fresh.fake_tray.menus.size(), 1u);
    auto& menu = *fresh.fake_tray.menus.front();
    std::vector<std::string> lines;
    for (const auto& item : menu.items) {
      lines.push_back(item.separator ? "---"
                                     : item.id + "=" + item.text + (item.enabled ? "" : " (disabled)") +
                                           (item.shown ? "" : " (hidden)"));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"version=Tallyvane 0.1.5 (disabled)", "---", "show=Open Tallyvane",
                                               updater ? "update=Check for updates…"
                                                       : "update=Check for updates… (hidden)",
                                               "quit=Quit Tallyvane"}));
    // set_language reaches every item through the registered menu items, the hidden one too.
    ASSERT_TRUE(app->states.tray_menu);
    EXPECT_TRUE(app->states.tray_menu->set_text("update", "Rechercher"));
    EXPECT_EQ(menu.items[3].text, "Rechercher");

    ASSERT_EQ(fresh.fake_tray.icons.size(), 2u);
    auto& icon = *fresh.fake_tray.icons.front();
    // The reading slot beside it, out of the tray until there is a reading, with the same menu.
    auto& slot = *fresh.fake_tray.icons.back();
    EXPECT_EQ(slot.settings.id, "tallyvane-reading");
    EXPECT_FALSE(slot.visible);
    EXPECT_EQ(slot.settings.menu.get(), &menu);
    EXPECT_EQ(icon.settings.id, "tallyvane");
    EXPECT_EQ(icon.settings.tooltip, "Tallyvane");
    EXPECT_EQ(icon.settings.images, fresh.default_icon());
    EXPECT_EQ(icon.label, std::nullopt);  // no reading yet
    EXPECT_EQ(icon.settings.menu.get(), &menu);

    // The icon's clicks open the panel; the menu's quit ends the program with code 0.
    icon.settings.on_event({platform::TrayEventKind::double_click, platform::MouseButton::left, true, std::nullopt});
    EXPECT_TRUE(fresh.window("quick")->visible);
    menu.on_item("quit");
    EXPECT_EQ(fresh.exit_code, 0);
  }
}

// A run killed in the middle of a write leaves its temporary file; the next start removes the
// ones of ours, and only those.
TEST_F(SetupApp, RemovesTheTemporaryFilesOfWritesAKilledRunLeft) {
  const std::string killed = std::to_string(testing::ended_process_id());

  const std::filesystem::path data = home / "data" / "app.tallyvane.desktop";
  const std::filesystem::path autostart_folder = home / "config" / "autostart";
  const std::vector<std::filesystem::path> ours = {
      autostart_folder / ("app.tallyvane.desktop.tmp-" + killed),
      home / "config" / "app.tallyvane.desktop" / ("startup-default-v1.tmp-" + killed),
      data / ("quota-snapshots-v1.tmp-" + killed),
      data / ("usage-cooldowns-v2.tmp-" + killed),
      data / ("additional-cooldowns-v1.tmp-" + killed),
      data / "history-extract-v1" / (std::string(64, 'a') + ".tmp-" + killed),
  };
  const std::vector<std::filesystem::path> theirs = {
      autostart_folder / ("other.desktop.tmp-" + killed),
      autostart_folder / ("app.tallyvane.desktop.desktop.tmp-" + killed),
      data / "account-tokens-v1" / "codex.tmp",
  };
  for (const auto& path : ours) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "half";
  }
  for (const auto& path : theirs) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "half";
  }
  auto app = application(home_environment());
  ASSERT_TRUE(setup_app(shell, *app));
  for (const auto& path : ours) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  for (const auto& path : theirs) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

TEST_F(SetupApp, StartsWithoutAnyKnownFolderKeepingEverythingInMemory) {
  auto app = application(testing::fake_environment({}));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(setup_app(shell, *app));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not initialize Start at login: The login settings folder is unavailable.\n");
  EXPECT_EQ(app->states.history.extracts().folder(), std::nullopt);
  app->states.providers->cooldowns.with([](const core::CooldownStore& store) { EXPECT_EQ(store.path, std::nullopt); });
  app->states.additional->cooldowns.with([](const core::CooldownStore& store) { EXPECT_EQ(store.path, std::nullopt); });
  EXPECT_TRUE(autostart->calls.empty());
  EXPECT_NE(shell.window("quick"), nullptr);
}

TEST_F(SetupApp, AStartAtLoginFailureIsOneLineAndStartUpGoesOn) {
  autostart->can_enable = false;
  auto app = application(home_environment());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(setup_app(shell, *app));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not initialize Start at login: Start at login could not be enabled. Check Settings.\n");
  EXPECT_FALSE(std::filesystem::exists(home / "config" / "app.tallyvane.desktop" / "startup-default-v1"));
  EXPECT_NE(shell.window("quick"), nullptr);
}

TEST_F(SetupApp, AMissingIconEndsStartUpAfterStartAtLogin) {
  ShellAppOptions without_icon;
  without_icon.with_icon = false;
  auto app = application(home_environment(), without_icon);
  auto result = setup_app(shell, *app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Application icon is missing");
  EXPECT_FALSE(autostart->calls.empty());
  EXPECT_TRUE(shell.created.empty());
}

TEST_F(SetupApp, APanelWindowThatCannotBeMadeEndsStartUp) {
  shell.fail_windows = true;
  auto app = application(home_environment());
  auto result = setup_app(shell, *app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no windows here");
}

using Posted = std::expected<void, std::string>;

// The quit reaches what setup built: both HTTP clients stop, a connection change declines at once
// and the pool takes nothing more. Ending the work kills every child of the process for good, so
// the test runs in a process of its own.
TEST_F(SetupApp, EndingTheWorkInFlightStopsWhatSetupBuilt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto fail = [](const char* what) {
          std::fprintf(stderr, "%s\n", what);
          std::_Exit(1);
        };
        auto app = application(home_environment());
        if (!setup_app(shell, *app)) fail("setup failed");
        if (app->states.providers->http.settings().stop.stop_requested()) fail("stopped before the quit");
        end_work_in_flight(*app);
        if (!app->states.providers->http.settings().stop.stop_requested()) fail("the provider client goes on");
        if (!app->states.additional->http.settings().stop.stop_requested()) fail("the additional client goes on");
        credentials::ChannelSender page = [](std::string_view) { return Posted{}; };
        if (app->states.connection_changes.request_connection_change(page)) fail("a change commits after the quit");
        if (app->pool.accepting() || app->work_abandoned) fail("the pool did not end");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Run, ReadsTheConfigurationThenHandsTheHooksToTheShell) {
  testing::TempDir home;
  RunOptions options;
  options.services.environment = testing::fake_environment({{"XDG_DATA_HOME", home.path().string()}});
  bool ran = false;
  options.run_shell = [&](platform::ShellHooks hooks) {
    ran = true;
    EXPECT_TRUE(hooks.setup && hooks.start_failed && hooks.second_instance && hooks.invoke && hooks.window_event &&
                hooks.stopped);
    // The history folder exists before the shell runs.
    EXPECT_TRUE(std::filesystem::is_directory(home / "app.tallyvane.desktop" / "history-extract-v1"));
    return 7;
  };
  EXPECT_EQ(run(std::move(options)), 7);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tallyvane::app
