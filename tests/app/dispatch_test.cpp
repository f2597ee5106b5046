/*
 * Sends commands by name through dispatch_command and compares the reply envelope that the page
 * would receive. The Dispatcher fixture owns a fake shell, the states, the services and a task
 * pool, and its context refers to them, so a test can change a state or service between two calls
 * and see the next call react. Its call helper waits for the reply on whichever thread it is given
 * and records that thread, which is how the tests tell pool commands from main-thread ones.
 * Besides the envelopes, the tests check lasting effects on the flags, tray, panel and dialogs.
 */
#include "app/dispatch.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <fmt/format.h>

#include "support/tray_fixtures.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"
#include "platform/xdg_autostart.hpp"

namespace tallyvane::app {
namespace {

// The fake clock is set to this value, in milliseconds, so the deadline limit can be tested
// exactly to the millisecond.
constexpr std::int64_t k_now = 1'700'000'000'000;
// 32 × 24 × 60 × 60 × 1000 milliseconds, the same unit as k_now, so the two can be added.
constexpr std::int64_t k_32_days = 2'764'800'000;

class Dispatcher : public ::testing::Test {
 protected:
  struct Answer {
    bool handled = false;
    std::string envelope;  // {"ok":...} as the page receives it; empty when not handled
    // Keeps its default, which names no thread, when the command was not handled.
    std::thread::id answered_on;
  };

  // Blocks until the reply arrives, so a handled command that never answers hangs the test instead
  // of failing it. A command that answered twice would make the second set_value throw.
  Answer call(std::string name, nlohmann::json args = nlohmann::json::object(), std::string label = "quick") {
    // The reply holds its own share of the promise. get can return while set_value is still
    // finishing on a pool thread, and a promise living only in this function could then be
    // destroyed under it.
    auto promise = std::make_shared<std::promise<std::pair<std::string, std::thread::id>>>();
    auto future = promise->get_future();
    platform::Invocation invocation{std::move(name), std::move(args), std::move(label),
                                    platform::Reply([promise](platform::CommandResult result) {
                                      promise->set_value({platform::reply_envelope(result), std::this_thread::get_id()});
                                    }),
                                    nullptr};
    Answer answer;
    answer.handled = dispatch_command(context, invocation);
    // No reply is expected for a name that was not handled, so the future must not be waited on.
    if (!answer.handled) return answer;
    auto [envelope, thread] = future.get();
    answer.envelope = envelope;
    answer.answered_on = thread;
    return answer;
  }

  // The value is inserted as it stands and must already be JSON: a string brings its own quotes,
  // as in ok(R"("denied")"). refused, in contrast, takes a plain sentence and quotes it itself.
  // The doubled braces are fmt's way to write single ones.
  static std::string ok(std::string_view value) { return fmt::format(R"({{"ok":true,"value":{}}})", value); }
  static std::string refused(std::string_view sentence) {
    return fmt::format(R"({{"ok":false,"error":{}}})", nlohmann::json(sentence).dump());
  }

  testing::FakeShell shell;
  AppStates states;
  testing::FakeClock clock{k_now};
  // The lambda runs while the fixture is being built and reads clock, so clock has to be declared
  // above it.
  AppServices services = [this] {
    AppServices s;
    s.clock = clock.clock();
    // No variables are given, so a test whose command needs a folder from the environment replaces
    // this, as the profile test does with HOME.
    s.environment = testing::fake_environment({});
    return s;
  }();
  // Members are destroyed in reverse order, so the pool goes before the states and services that
  // its tasks work on.
  util::TaskPool pool;
  // Declared last because it is built from the four members named here; changes a test makes to
  // them later are seen by the next dispatch.
  DispatchContext context{shell, states, services, pool};
};

// The loop goes from each index to its name and back to the enum value, so a table entry out of
// step with the enum fails. The comparison with Placement::main adds 1 or 0 to the count.
TEST_F(Dispatcher, HandlesExactlyTheThirtyNamesAndRunsNineOnTheMainThread) {
  std::size_t main_commands = 0;
  for (std::size_t i = 0; i < k_command_count; ++i) {
    const CommandInfo& info = command_info(static_cast<Command>(i));
    SCOPED_TRACE(info.name);
    EXPECT_EQ(match_command(info.name), static_cast<Command>(i));
    main_commands += info.placement == Placement::main;
  }
  EXPECT_EQ(main_commands, 9u);

  // Names must match exactly, in case and in every character. The length 13 makes the NUL after
  // the 12 characters of panel_pinned part of the name; without the length the string would stop
  // before it and be a valid command.
  for (const std::string& name : std::vector<std::string>{"Quit_app", "quit_app ", " quit_app", "QUIT_APP", "quit", "", "diagnostics_echo",
                           "set_Language", "refresh_provider\n", std::string("panel_pinned\0", 13)}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call(name).handled);
  }
  // The name is quoted untrimmed: its trailing space and the one in the sentence make two.
  EXPECT_EQ(command_not_found("quit_app "), "Command quit_app  not found");
}

// The refusal for the missing state is itself given off the calling thread, so it takes the same
// way back as a task's ordinary answer.
TEST_F(Dispatcher, RunsTaskCommandsOffTheMainThreadAndOnlyWithTheirState) {
  // No setup hook ran here, so the additional providers' state was never registered.
  const Answer refresh = call("refresh_additional_provider", {{"providerId", "openrouter"}});
  EXPECT_EQ(refresh.envelope, refused("state not managed for field `service` on command `refresh_additional_provider`"));
  EXPECT_NE(refresh.answered_on, std::this_thread::get_id());
}

TEST_F(Dispatcher, QuitsWithCodeZero) {
  EXPECT_EQ(call("quit_app").envelope, ok("null"));
  EXPECT_EQ(shell.exit_code, 0);
}

// Covers the three outcomes of a language change: stored and relabelled, refused without any
// effect, and stored although the relabelling failed. The last one means that an error reply does
// not prove the old language is still in place.
TEST_F(Dispatcher, SetLanguageStoresTheIndexAndRelabelsEveryItem) {
  std::vector<std::pair<std::string, std::string>> relabelled;
  std::string failing_id;
  // Returning false plays a tray that rejects a label. Accepted changes alone are recorded, so
  // relabelled shows which items changed and in what order.
  states.tray_menu = TrayMenuItems{[&](std::string_view id, std::string_view text) {
    if (id == failing_id) return false;
    relabelled.emplace_back(id, text);
    return true;
  }};
  // English has index 0 and comes last, so it must overwrite the 6 left by de; a command that
  // stored nothing would be noticed.
  const std::pair<const char*, std::uint8_t> codes[] = {{"fr", 1}, {"ar", 2}, {"es", 3}, {"ja", 4},
                                                        {"pt-BR", 5}, {"de", 6}, {"en", 0}};
  for (const auto& [code, index] : codes) {
    SCOPED_TRACE(code);
    // Each round compares the whole list, so the entries of the round before have to go first.
    relabelled.clear();
    EXPECT_EQ(call("set_language", {{"language", code}}).envelope, ok("null"));
    EXPECT_EQ(states.flags.language_index.load(), index);
    const desktop::LocalizedTexts& texts = desktop::localized_texts(index);
    // The update item too, although this menu may not show it.
    EXPECT_EQ(relabelled, (std::vector<std::pair<std::string, std::string>>{
                              {"show", std::string(texts.tray_open)},
                              {"update", std::string(texts.tray_check_updates)},
                              {"quit", std::string(texts.tray_quit)}}));
  }

  // Set by hand so that a refused code can be seen to leave it alone. Codes are matched exactly:
  // pt-br is refused although pt-BR is known, and en-US does not fall back to en.
  states.flags.language_index = 4;
  relabelled.clear();
  for (const char* refused_code : {"pt-br", "EN", "en-US", ""}) {
    SCOPED_TRACE(refused_code);
    EXPECT_EQ(call("set_language", {{"language", refused_code}}).envelope, refused("Unsupported language"));
  }
  EXPECT_EQ(states.flags.language_index.load(), 4);
  EXPECT_TRUE(relabelled.empty());
  EXPECT_EQ(call("set_language", {{"language", 5}}).envelope,
            refused("invalid args `language` for command `set_language`: invalid type: integer `5`, expected a string"));

  // A failed relabelling keeps the new language and the items changed before it.
  failing_id = "update";
  EXPECT_EQ(call("set_language", {{"language", "de"}}).envelope,
            refused("The tray menu language could not be updated"));
  // The index of de is stored before the items are relabelled. They go in the order show, update,
  // quit and stop at the first failure, so with update failing, show is changed and quit is not.
  EXPECT_EQ(states.flags.language_index.load(), 6);
  EXPECT_EQ(relabelled, (std::vector<std::pair<std::string, std::string>>{{"show", "Tallyvane öffnen"}}));

  // Before the tray menu exists only the language changes.
  states.tray_menu.reset();
  EXPECT_EQ(call("set_language", {{"language", "es"}}).envelope, ok("null"));
  EXPECT_EQ(states.flags.language_index.load(), 3);
}

// The setter answers with the new state. The string "false" is refused, not converted, and so
// cannot unpin the panel by accident; the label "other" is accepted, so this command does not
// depend on which window calls it.
TEST_F(Dispatcher, PinsThePanel) {
  EXPECT_EQ(call("panel_pinned").envelope, ok("false"));
  EXPECT_EQ(call("set_panel_pinned", {{"pinned", true}}).envelope, ok("true"));
  EXPECT_EQ(call("panel_pinned").envelope, ok("true"));
  EXPECT_EQ(states.flags.panel_pinned.load(), 1);
  EXPECT_EQ(call("set_panel_pinned", {{"pinned", "false"}}).envelope,
            refused("invalid args `pinned` for command `set_panel_pinned`: invalid type: string \"false\", expected a "
                    "boolean"));
  EXPECT_EQ(call("set_panel_pinned", {{"pinned", false}}, "other").envelope, ok("false"));
  EXPECT_EQ(call("panel_pinned").envelope, ok("false"));
}

// The upper limit is inclusive: 1,700,000,000,000 + 2,764,800,000 = 1,702,764,800,000 is accepted
// and one millisecond more is refused. A deadline long past, such as 1, is accepted, but 0 and
// negative values are not. A caller labelled "settings" is refused even without a deadline, and an
// empty label has a sentence of its own.
TEST_F(Dispatcher, SetUsageWakeAcceptsDeadlinesUpToThirtyTwoDaysAhead) {
  struct Case {
    nlohmann::json args;
    std::string label;
    std::string envelope;
  };
  const std::string invalid = refused("Invalid usage wake request.");
  const Case cases[] = {
      {nlohmann::json::object(), "quick", ok("null")},
      {{{"deadline", nullptr}}, "quick", ok("null")},
      {{{"deadline", 1}}, "quick", ok("null")},
      {{{"deadline", k_now + k_32_days}}, "quick", ok("null")},
      {{{"deadline", k_now + k_32_days + 1}}, "quick", invalid},
      {{{"deadline", 0}}, "quick", invalid},
      {{{"deadline", -5}}, "quick", invalid},
      {{{"deadline", k_now}}, "settings", invalid},
      {nlohmann::json::object(), "settings", invalid},
      {{{"deadline", 1.5}}, "quick",
       refused("invalid args `deadline` for command `set_usage_wake`: invalid type: floating point `1.5`, expected i64")},
      {{{"deadline", k_now}}, "", refused("current webview is not a WebviewWindow")},
  };
  for (const Case& c : cases) {
    // The label belongs in the trace because the same arguments appear under several labels.
    SCOPED_TRACE(c.args.dump() + " from " + c.label);
    EXPECT_EQ(call("set_usage_wake", c.args, c.label).envelope, c.envelope);
  }
}

// No change is waiting in this fixture, so well-formed arguments end in the unavailable sentence.
// Arguments that cannot be bound get the binder's sentence instead: 4294967296 is one above the
// largest u32, and `saved` is required.
TEST_F(Dispatcher, FinishConnectionChangeAnswersOnlyAWaitingChange) {
  EXPECT_EQ(call("finish_connection_change", {{"id", 7}, {"saved", true}}).envelope,
            refused("connection_settings_unavailable"));
  EXPECT_EQ(call("finish_connection_change", {{"id", 4294967296LL}, {"saved", true}}).envelope,
            refused("invalid args `id` for command `finish_connection_change`: invalid value: integer `4294967296`, "
                    "expected u32"));
  EXPECT_EQ(call("finish_connection_change", {{"id", 7}}).envelope,
            refused("invalid args `saved` for command `finish_connection_change`: command finish_connection_change "
                    "missing required key saved"));
}

TEST_F(Dispatcher, OpensProviderPagesThroughTheDesktop) {
  std::vector<std::string> opened;
  // Replaces the service after the context was built, and records the address instead of opening a
  // browser.
  services.open_external = [&](std::string_view address) {
    opened.emplace_back(address);
    return true;
  };
  EXPECT_EQ(call("open_provider_page", {{"providerId", "claude"}, {"page", "status"}}).envelope, ok("null"));
  // The expected address is looked up in the same built-in settings, so the test need not change
  // when that address does.
  EXPECT_EQ(opened, std::vector<std::string>{std::string(config::HostSettings::builtin().address("claude", "status"))});
  EXPECT_EQ(call("open_provider_page", {{"providerId", "deepseek"}, {"page", "status"}}).envelope,
            refused("Unknown provider page"));
  EXPECT_EQ(call("open_provider_page", {{"page", "usage"}}).envelope,
            refused("invalid args `providerId` for command `open_provider_page`: command open_provider_page missing "
                    "required key providerId"));
}

TEST_F(Dispatcher, RunsTheProfileCommandsOnThePool) {
  // An empty folder as HOME lets discovery find nothing, whatever is installed on the machine
  // running the test.
  testing::TempDir home;
  services.environment = testing::fake_environment({{"HOME", home.path().string()}});
  const Answer none = call("discover_local_providers", {{"providerIds", {"codex", "claude"}}});
  EXPECT_EQ(none.envelope, ok("[]"));
  EXPECT_NE(none.answered_on, std::this_thread::get_id());
  // One unknown id refuses the whole list, although codex in front of it is valid.
  EXPECT_EQ(call("discover_local_providers", {{"providerIds", {"codex", "gemini"}}}).envelope,
            refused("invalid args `providerIds` for command `discover_local_providers`: unknown provider id "
                    "\"gemini\", expected one of \"claude\", \"codex\", \"cursor\""));
  EXPECT_EQ(call("validate_profile", {{"providerId", "codex"}}).envelope,
            refused("invalid args `directory` for command `validate_profile`: command validate_profile missing "
                    "required key directory"));
}

// The states are registered one at a time to show the order of the checks: `core` is asked for
// first, then `additional`. Only with both present does the command get as far as judging the
// generation.
TEST_F(Dispatcher, ChecksSavedConnectionsUnderTheConnectionsLock) {
  EXPECT_EQ(call("saved_connection_matches", {{"connectionId", "codex"}, {"generation", "x"}}).envelope,
            refused("state not managed for field `core` on command `saved_connection_matches`"));

  testing::TempDir data;
  // Keeps the lookup inside an empty temporary folder instead of the user's own data.
  states.credentials.local_data_folder = [&]() -> std::optional<std::filesystem::path> { return data.path(); };
  states.providers = std::move(core::setup_providers_state({}).value());
  EXPECT_EQ(call("saved_connection_matches", {{"connectionId", "codex"}, {"generation", "x"}}).envelope,
            refused("state not managed for field `additional` on command `saved_connection_matches`"));
  states.additional = std::move(additional::setup_additional_state({}).value());

  // This generation has the form of a UUID but was never saved, so the answer is false. The value
  // "x" gives an error instead, so a malformed generation is not reported as a plain mismatch.
  const std::string generation = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  EXPECT_EQ(call("saved_connection_matches", {{"connectionId", "codex"}, {"generation", generation}}).envelope,
            ok("false"));
  EXPECT_EQ(call("saved_connection_matches", {{"connectionId", "codex"}, {"generation", "x"}}).envelope,
            refused("connection_settings_unavailable"));
  EXPECT_EQ(call("saved_connection_matches", {{"connectionId", "codex"}}).envelope,
            refused("invalid args `generation` for command `saved_connection_matches`: command "
                    "saved_connection_matches missing required key generation"));
  // The lock the check took is free again.
  auto lock = core::connection_lock(*states.providers, "token:codex");
  EXPECT_TRUE(lock->try_lock());
  // A successful try_lock took the lock, so it has to be released before the states that own it
  // are destroyed.
  lock->unlock();
}

}  // namespace
}  // namespace tallyvane::app

namespace tallyvane::app {
namespace {

// Heights from 300 to 660 are accepted with both ends included, and a missing or null height
// counts as 660. The height is stored before the panel is placed, so a failed placement still
// leaves the new height in effect.
TEST_F(Dispatcher, ResizeQuickChecksTheCallerAndTheHeightAndMovesOnlyAVisiblePanel) {
  struct Case {
    const char* what;
    nlohmann::json args;
    std::string label;
    bool accepted;
    double stored;
  } cases[] = {
      {"no height", nlohmann::json::object(), "quick", true, 660},
      {"null height", {{"height", nullptr}}, "quick", true, 660},
      {"the smallest", {{"height", 300}}, "quick", true, 300},
      {"the largest", {{"height", 660.0}}, "quick", true, 660},
      {"a fraction", {{"height", 512.5}}, "quick", true, 512.5},
      {"too small", {{"height", 299.9}}, "quick", false, 512.5},
      {"too large", {{"height", 660.1}}, "quick", false, 512.5},
      {"another window", {{"height", 400}}, "other", false, 512.5},
  };
  // The rows share one state and must stay in this order: the three refused rows expect the 512.5
  // stored by "a fraction". In "another window" the height 400 is within range, so only the label
  // can be the reason for the refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(call("resize_quick", c.args, c.label).envelope,
              c.accepted ? ok("null") : refused("Invalid panel resize request"));
    EXPECT_EQ(states.quick.height(), c.stored);
  }
  EXPECT_EQ(call("resize_quick", {{"height", "tall"}}).envelope,
            refused("invalid args `height` for command `resize_quick`: invalid type: string \"tall\", expected f64"));

  // The panel: hidden, it only takes the height; visible, it is placed again.
  ASSERT_TRUE(shell.create_web_window(desktop::quick_panel_options()));
  auto& panel = *shell.window("quick");
  EXPECT_EQ(call("resize_quick", {{"height", 400}}).envelope, ok("null"));
  // The panel exists but has not been shown, so the call stores the height without placing it.
  EXPECT_EQ(panel.placements, 0);

  panel.show();
  // The panel is visible now, but the monitor and the frame are only set further down, so it
  // cannot be placed.
  EXPECT_EQ(call("resize_quick", {{"height", 400}}).envelope, refused("Panel positioning failed"));
  EXPECT_EQ(states.quick.height(), 400);  // the height stays stored

  shell.fake_screen.monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1032}, 1.0}};
  panel.current_frame = platform::WindowFrame{{1560, 372, 1920, 1032}, 360, 660};
  EXPECT_EQ(call("resize_quick", {{"height", 400}}).envelope, ok("null"));
  // The numbers are left, top, right and bottom. The old frame was 1032 − 372 = 660 high; at
  // height 400 the new top is 1032 − 400 = 632, while the other three edges stay, so the panel
  // shrinks towards its bottom edge.
  EXPECT_EQ(panel.current_frame->outer, (platform::ScreenRect{1560, 632, 1920, 1032}));
}

// The first call has a valid `days` and still fails on `providerId`, so a missing provider is
// reported even when the rest is in order.
TEST_F(Dispatcher, ReadUsageHistoryBindsItsArgumentsBeforeItRuns) {
  const std::string prefix = "invalid args `days` for command `read_usage_history`: ";
  EXPECT_EQ(call("read_usage_history", {{"days", 30}}).envelope,
            refused("invalid args `providerId` for command `read_usage_history`: command read_usage_history missing "
                    "required key providerId"));
  EXPECT_EQ(call("read_usage_history", {{"providerId", "codex"}, {"days", -1}}).envelope,
            refused(prefix + "invalid value: integer `-1`, expected u32"));
  EXPECT_EQ(call("read_usage_history", {{"providerId", "codex"}, {"days", "30"}}).envelope,
            refused(prefix + "invalid type: string \"30\", expected u32"));
  // 60 is a valid u32 and passes the binder; the refusal is the command's own, which is why it
  // lacks the prefix.
  EXPECT_EQ(call("read_usage_history", {{"providerId", "codex"}, {"days", 60}}).envelope,
            refused("Choose a 30, 90, or 365 day history window."));
  // Cursor keeps no session logs: an empty report, without a folder lookup.
  const Answer cursor = call("read_usage_history", {{"providerId", "cursor"}, {"days", nullptr}});
  auto reply = nlohmann::json::parse(cursor.envelope);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["value"]["periodDays"], 30);
  EXPECT_EQ(reply["value"]["available"], false);
}

// The refused rows mostly carry a valid summary, so applying arguments one by one as they are read
// would change the tooltip before the bad argument is reached.
TEST_F(Dispatcher, SetTraySummaryReadsEveryArgumentBeforeApplyingAny) {
  auto& icon = testing::add_main_tray_icon(shell.fake_tray);
  // 32 × 32 pixels at 4 bytes each make the 4096 bytes.
  shell.icon = {{32, 32, std::vector<std::uint8_t>(4096, 1)}};
  states.tray_badge = std::make_unique<desktop::TrayBadge>(shell.fake_tray, nullptr, std::nullopt);
  const nlohmann::json status = {{"provider", "codex"}, {"remaining", 40}, {"cached", false}, {"demo", false}};

  struct Case {
    const char* what;
    nlohmann::json args;
    // The argument that the refusal has to name.
    std::string key;
  } refused_args[] = {
      {"no summary", {{"status", status}}, "summary"},
      {"a status of another kind", {{"summary", "s"}, {"status", "codex"}}, "status"},
      {"a status with a seventh key", {{"summary", "s"}, {"status", {{"provider", "codex"}, {"cached", false}, {"demo", false}, {"label", "x"}}}}, "status"},
      {"items not a list", {{"summary", "s"}, {"items", status}}, "items"},
      {"a null item", {{"summary", "s"}, {"items", {status, nullptr}}}, "items"},
      {"more as a fraction", {{"summary", "s"}, {"items", {status}}, {"more", 2.5}}, "more"},
      {"more negative", {{"summary", "s"}, {"items", {status}}, {"more", -1}}, "more"},
      {"an icon byte above 255", {{"summary", "s"}, {"status", status}, {"windowsIcon", {1, 256}}}, "windowsIcon"},
  };
  for (const auto& c : refused_args) {
    SCOPED_TRACE(c.what);
    const std::string envelope = call("set_tray_summary", c.args).envelope;
    // Only the start of the sentence is searched for, since the reason after it differs from row
    // to row.
    EXPECT_NE(envelope.find("invalid args `" + c.key + "` for command `set_tray_summary`"), std::string::npos)
        << envelope;
    // Still the plain name, so nothing of the refused call reached the icon.
    EXPECT_EQ(icon.settings.tooltip, "Tallyvane");
  }

  const Answer applied = call("set_tray_summary", {{"summary", "Codex 40% left"}, {"status", status}, {"more", nullptr}});
  EXPECT_EQ(applied.envelope, ok("null"));
  // The answer came on the calling thread, unlike that of the pool commands.
  EXPECT_EQ(applied.answered_on, std::this_thread::get_id());
  EXPECT_EQ(icon.settings.tooltip, "Tallyvane · Codex 40% left");
  // Made from the status's `remaining` of 40, not from the summary text.
  EXPECT_EQ(icon.label, "40%");

  // Additional providers come from the catalogue, and only when ready.
  nlohmann::json research = status;
  // The status is still well formed, so it binds; the refusal comes from looking up the provider
  // and has its own sentence.
  research["provider"] = "duckai";
  EXPECT_EQ(call("set_tray_summary", {{"summary", "s"}, {"status", research}}).envelope,
            refused("Unknown menu-bar provider"));
  nlohmann::json ready = status;
  ready["provider"] = "openrouter";
  // Without a remaining percentage the label is emptied, even though a value is given; the 40%
  // from the earlier call must not stay behind.
  ready["remaining"] = nullptr;
  ready["value"] = "$4.20";
  EXPECT_EQ(call("set_tray_summary", {{"summary", "s"}, {"status", ready}}).envelope, ok("null"));
  EXPECT_EQ(icon.label, "");
}

// Answers every permission read with denied, counts the reads and notes whether the stop token it
// was given can ever be stopped.
class CountingNotifier final : public platform::Notifier {
 public:
  platform::NotificationPermission permission(std::stop_token stop) override {
    ++reads;
    // A default-made stop_token has no stop source and gives false here, so true shows that a
    // token tied to a real source was passed.
    told_of_the_quit = stop.stop_possible();
    return platform::NotificationPermission::denied;
  }
  std::expected<void, std::string> show(std::string_view, std::string_view) override { return {}; }
  bool open_settings() override { return false; }
  // Plain members are enough: the test reads them after call has returned, and the reply that
  // passes through the promise orders the write before the read.
  int reads = 0;
  bool told_of_the_quit = false;
};

TEST_F(Dispatcher, NotificationCommandsReachTheDesktopsNotifier) {
  // With no notifier in the services, the permission reads as unavailable, which is a successful
  // answer, while opening the settings is an error.
  EXPECT_EQ(call("notification_permission").envelope, ok(R"("unavailable")"));
  EXPECT_EQ(call("open_notification_settings").envelope, refused("System Settings could not be opened."));

  auto notifier = std::make_shared<CountingNotifier>();
  services.notifier = notifier;
  EXPECT_EQ(call("notification_permission").envelope, ok(R"("denied")"));
  EXPECT_EQ(call("request_notification_permission").envelope, ok(R"("denied")"));
  // The flag is down again after the permission request, so the request does not leave the app
  // believing that a dialog is open.
  EXPECT_EQ(states.flags.modal_dialog_open.load(), 0);
  // One read for notification_permission and one for request_notification_permission.
  EXPECT_EQ(notifier->reads, 2);
  EXPECT_TRUE(notifier->told_of_the_quit) << "a quit ends the wait for the notification server";
  EXPECT_NE(call("queue_usage_notification").envelope.find("invalid args `notices`"), std::string::npos);
  const nlohmann::json notice = {{"id", std::string(64, '0')}, {"providerId", "codex"}, {"metricLabel", "Weekly"},
                                 {"kind", "low"}};
  // The notice is well formed, so the call gets as far as the permission, which is denied.
  EXPECT_EQ(call("queue_usage_notification", {{"notices", {notice}}}).envelope,
            refused("Notifications are not allowed."));
  // The permission is still denied, yet the sentence is about the number of notices, so the count
  // is checked before the permission.
  EXPECT_EQ(call("queue_usage_notification", {{"notices", nlohmann::json::array()}}).envelope,
            refused("Choose one to three usage notifications."));
}

// A dialog closed without a choice is not an error: the two save commands answer false and the
// import answers null.
TEST_F(Dispatcher, ExportCommandsBindTheirArgumentsAndAnswerACancelledDialog) {
  EXPECT_NE(call("save_support_export", {{"kind", "usage"}, {"content", "{}"}}).envelope.find(
                "invalid args `kind` for command `save_support_export`: unknown variant `usage`"),
            std::string::npos);
  EXPECT_NE(call("save_usage_export", {{"format", "csv"}}).envelope.find("invalid args `content`"), std::string::npos);
  // The kind may also be an object with one key and a null value, here {"diagnostics":null}, which
  // counts as the plain name.
  EXPECT_EQ(call("save_support_export", {{"kind", {{"diagnostics", nullptr}}}, {"content", "{}"}}).envelope, ok("false"));
  EXPECT_EQ(call("save_usage_export", {{"format", "csv"}, {"content", "a"}}).envelope, ok("false"));
  EXPECT_EQ(call("open_preferences_import").envelope, ok("null"));
  // One dialog for each of the three calls that bound; the two with bad arguments were refused
  // before any dialog opened.
  EXPECT_EQ(shell.file_dialogs.size(), 3u);
}

// Without an autostart service the login setting cannot be read, and that is reported as an error
// instead of as "not enabled".
TEST_F(Dispatcher, LoginAndShortcutCommandsAnswerWhatTheSystemHolds) {
  EXPECT_EQ(call("startup_enabled").envelope, refused("The system login setting could not be read."));
  EXPECT_NE(call("set_startup_enabled").envelope.find("invalid args `enabled`"), std::string::npos);
  testing::TempDir dir;
  // The entry lives in a temporary folder, away from the user's real login settings. Its autostart
  // subfolder is not created here, so enabling has to work without it.
  services.autostart = std::make_shared<platform::XdgAutostart>(dir / "autostart" / "t.desktop", "/usr/bin/tallyvane");
  EXPECT_EQ(call("set_startup_enabled", {{"enabled", true}}).envelope, ok("true"));
  // Read in a separate call, so the setting must have been kept and not just echoed by the setter.
  EXPECT_EQ(call("startup_enabled").envelope, ok("true"));

  EXPECT_EQ(call("set_panel_shortcut").envelope, ok("null"));
  // The spelling is checked first: Ctrl is not an accepted modifier name. CommandOrControl+Shift+M
  // passes that check and fails only afterwards, because this fixture has nothing to register a
  // shortcut with.
  EXPECT_EQ(call("set_panel_shortcut", {{"shortcut", "Ctrl+Shift+M"}}).envelope,
            refused("Choose Command/Ctrl with Shift or Alt and a letter A–Z."));
  EXPECT_EQ(call("set_panel_shortcut", {{"shortcut", "CommandOrControl+Shift+M"}}).envelope,
            refused("The shortcut setting is unavailable."));
}

}  // namespace
}  // namespace tallyvane::app
