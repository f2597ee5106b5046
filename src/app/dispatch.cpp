/*
 * Answers the page's calls by command name. dispatch_command looks the name up; a command placed
 * on the main thread runs through run_main_command and is replied to before the function returns,
 * while the others move into a pool task that replies from there. Main-thread handlers that take
 * arguments bind them first and return a binding error as the rejection, so a badly typed call
 * changes no state. What they share is the flags, the stored panel height and the tray in
 * AppStates.
 */
#include "app/dispatch.hpp"

#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "desktop/native_texts.hpp"
#include "desktop/quick_panel.hpp"
#include "desktop/tray_summary.hpp"

namespace tallyvane::app {
namespace {

constexpr std::string_view k_quick_label = "quick";
// Measured from the current clock: 32 x 86,400,000 ms. The value does not fit in a signed 32-bit
// integer, so sums with it must stay 64-bit.
constexpr std::int64_t k_max_usage_wake_ms = 2'764'800'000;  // 32 days

// The index is stored before the tray is looked at, so with no tray menu the language still
// changes and the reply is null.
platform::CommandResult set_language(AppStates& states, const CommandArguments& args) {
  auto code = args.text("language");
  if (!code) return std::unexpected(code.error());
  auto index = desktop::language_index_of(*code);
  if (!index) return platform::reject("Unsupported language");
  states.flags.language_index.exchange(*index);
  const desktop::LocalizedTexts& texts = desktop::localized_texts(states.flags.language_index.load());
  if (!states.tray_menu) return platform::reply_null();
  // All three items exist also when the menu does not show `update`. A failure keeps the new
  // language and whatever was relabelled already.
  for (auto [id, text] : {std::pair{k_menu_show, texts.tray_open}, std::pair{k_menu_update, texts.tray_check_updates},
                          std::pair{k_menu_quit, texts.tray_quit}}) {
    // A menu without a set_text callback counts as a failure. The loop stops at the first one: if
    // `update` fails, `show` already has the new text and `quit` keeps the old.
    if (!states.tray_menu->set_text || !states.tray_menu->set_text(id, text)) {
      return platform::reject("The tray menu language could not be updated");
    }
  }
  return platform::reply_null();
}

platform::CommandResult set_panel_pinned(AppStates& states, const CommandArguments& args) {
  auto pinned = args.boolean("pinned");
  if (!pinned) return std::unexpected(pinned.error());
  states.flags.panel_pinned.exchange(*pinned ? 1 : 0);
  return platform::reply_bool(states.flags.panel_pinned.load() != 0);
}

// The page asks for the panel height it needs; a visible panel grows or shrinks at once against its
// taskbar, a hidden one takes the height at its next show.
platform::CommandResult resize_quick(const DispatchContext& context, const platform::Invocation& call,
                                     const CommandArguments& args) {
  // The label of the calling window is compared below, so a call from another window cannot resize
  // the panel.
  auto window = calling_window(call);
  if (!window) return std::unexpected(window.error());
  // Two layers: the outer result holds a binding error, the inner optional is empty when no height
  // was given, and the default height then applies.
  auto height = args.optional_number("height");
  if (!height) return std::unexpected(height.error());
  const double value = height->value_or(desktop::k_default_panel_height);
  // isfinite is needed for NaN, which compares false with both limits and would pass the range
  // test. The limits themselves are accepted.
  if (*window != k_quick_label || !std::isfinite(value) || value < desktop::k_min_panel_height ||
      value > desktop::k_max_panel_height) {
    return platform::reject("Invalid panel resize request");
  }
  // Stored before the visibility test, because a hidden panel has nothing to place now and needs
  // the height later. If positioning fails below, the new height stays stored.
  desktop::PanelAnchor anchor = context.states.quick.store_height(value);
  platform::WebWindow* panel = context.shell.find_window(*window);
  if (panel == nullptr || !panel->is_visible()) return platform::reply_null();
  if (!desktop::place_quick_panel(*panel, context.shell.screen(), anchor, value, true)) {
    return platform::reject("Panel positioning failed");
  }
  return platform::reply_null();
}

// The window is tested before the absent deadline, so another window is rejected even when it
// sends none; from the quick panel a missing deadline is valid.
platform::CommandResult set_usage_wake(const DispatchContext& context, const platform::Invocation& call,
                                       const CommandArguments& args) {
  auto window = calling_window(call);
  if (!window) return std::unexpected(window.error());
  auto deadline = args.optional_i64("deadline");
  if (!deadline) return std::unexpected(deadline.error());
  constexpr std::string_view k_invalid = "Invalid usage wake request.";
  if (*window != k_quick_label) return platform::reject(k_invalid);
  if (!*deadline) return platform::reply_null();
  const std::int64_t now = context.services.clock.unix_ms();
  // Both ends are inclusive and a deadline already past is accepted. With now = 1,700,000,000,000
  // the highest valid deadline is 1,702,764,800,000.
  if (**deadline < 1 || **deadline > now + k_max_usage_wake_ms) return platform::reject(k_invalid);
  return platform::reply_null();  // nothing to schedule here: the check is the whole command
}

platform::CommandResult finish_connection_change(AppStates& states, const CommandArguments& args) {
  auto id = args.u32("id");
  if (!id) return std::unexpected(id.error());
  auto saved = args.boolean("saved");
  if (!saved) return std::unexpected(saved.error());
  return states.connection_changes.answer_pending_change(*id, *saved);
}

// The braces build a ProviderPageSources of references for this one call. Both pointers are
// dereferenced here, so hosts and catalog must be set.
platform::CommandResult open_page(const DispatchContext& context, const CommandArguments& args) {
  auto provider_id = args.text("providerId");
  if (!provider_id) return std::unexpected(provider_id.error());
  auto page = args.text("page");
  if (!page) return std::unexpected(page.error());
  return open_provider_page({*context.services.hosts, *context.services.catalog}, context.services.open_external,
                            *provider_id, *page);
}

// A reading of the status or of an item; a refusal names the argument.
Bound<desktop::TrayStatus> tray_status_arg(const CommandArguments& args, std::string_view key,
                                           const nlohmann::json& value) {
  auto status = desktop::parse_tray_status(value);
  if (!status) return std::unexpected(args.invalid(key, status.error()));
  return std::move(*status);
}

// Reads the whole summary into a local value before anything is applied, so one bad argument
// leaves the tray as it was. With several bad arguments the refusal is for the first in reading
// order: summary, status, items, more, windowsIcon.
Bound<desktop::TraySummary> tray_summary_args(const CommandArguments& args) {
  desktop::TraySummary summary;
  auto text = args.text("summary");
  if (!text) return std::unexpected(text.error());
  summary.summary = std::move(*text);
  if (const nlohmann::json* status = args.present("status")) {
    auto read = tray_status_arg(args, "status", *status);
    if (!read) return std::unexpected(read.error());
    summary.status = std::move(*read);
  }
  if (const nlohmann::json* items = args.present("items")) {
    if (!items->is_array()) return std::unexpected(args.invalid("items", invalid_type(*items, "a sequence")));
    // Keeps an empty list apart from a missing one: `[]` gives a list with no entries, no `items`
    // leaves the optional empty.
    summary.items.emplace();
    for (const auto& item : *items) {
      auto read = tray_status_arg(args, "items", item);
      if (!read) return std::unexpected(read.error());
      summary.items->push_back(std::move(*read));
    }
  }
  auto more = args.optional_u8("more");
  if (!more) return std::unexpected(more.error());
  summary.more = *more;
  // The pointer is passed on even when it is null, so parse_windows_icon_arg decides what a
  // missing icon means.
  auto icon = desktop::parse_windows_icon_arg(args.present("windowsIcon"));
  if (!icon) return std::unexpected(args.invalid("windowsIcon", icon.error()));
  summary.windows_icon = std::move(*icon);
  return summary;
}

platform::CommandResult set_tray_summary(const DispatchContext& context, const CommandArguments& args) {
  auto summary = tray_summary_args(args);
  if (!summary) return std::unexpected(summary.error());
  const additional::Catalog& catalog = *context.services.catalog;
  // The callbacks hold references to the shell, the catalogue and the states, so the target must
  // not be kept beyond the life of those objects.
  desktop::TrayTarget target{
      context.shell.tray(), [&shell = context.shell] { return shell.default_icon(); },
      [&catalog](std::string_view id) { return catalog.find(id); },
      // The command runs on the main thread, so the badge changes before the reply.
      [&states = context.states](std::optional<std::string> text) {
        // Without a tray badge the text is dropped and no error is raised.
        if (states.tray_badge) states.tray_badge->update_badge_text(std::move(text));
      }};
  auto applied = desktop::apply_tray_summary(target, *summary);
  if (!applied) return platform::reject(applied.error());
  return platform::reply_null();
}

platform::CommandResult run_main_command(const DispatchContext& context, Command command, platform::Invocation& call) {
  const CommandArguments args(call.command, call.args);
  AppStates& states = context.states;
  switch (command) {
    case Command::quit_app:
      // The reply is sent by dispatch_command, so it goes out only after quit has returned.
      context.shell.quit(0);
      return platform::reply_null();
    case Command::set_language: return set_language(states, args);
    case Command::resize_quick: return resize_quick(context, call, args);
    case Command::panel_pinned: return platform::reply_bool(states.flags.panel_pinned.load() != 0);
    case Command::set_panel_pinned: return set_panel_pinned(states, args);
    case Command::set_usage_wake: return set_usage_wake(context, call, args);
    case Command::finish_connection_change: return finish_connection_change(states, args);
    case Command::open_provider_page: return open_page(context, args);
    case Command::set_tray_summary: return set_tray_summary(context, args);
    // A command the table places on the main thread but that has no case above still gets a reply,
    // a rejection, instead of leaving the page waiting.
    default: return not_available(call.command);
  }
}

}  // namespace

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

platform::CommandResult not_available(std::string_view name) {
  return platform::reject(fmt::format("`{}` is not available in this build.", name));
}

bool dispatch_command(const DispatchContext& context, platform::Invocation& call) {
  const auto command = match_command(call.command);
  if (!command) return false;
  if (command_info(*command).placement == Placement::main) {
    call.reply.send(run_main_command(context, *command, call));
    return true;
  }
  // The task owns the call from here; its arguments are bound there. Should the pool refuse
  // (shut down), the dropped task's reply rejects on its own.
  auto owned = std::make_shared<platform::Invocation>(std::move(call));
  // The context is captured by value: that copies only its references, and the caller's
  // DispatchContext may be a temporary that is gone when the task runs. The shared pointer keeps
  // the lambda copyable whether or not an Invocation is.
  context.pool.submit([context, command = *command, owned] { owned->reply.send(run_task_command(context, command, *owned)); });
  return true;
}

}  // namespace tallyvane::app
