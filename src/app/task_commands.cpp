// The task commands: each binds its arguments on the pool thread, in the order of its row, and
// runs its subsystem's handler.
#include <chrono>

#include <fmt/format.h>

#include "additional/additional_commands.hpp"
#include "additional/catalogue_finder.hpp"
#include "app/dispatch.hpp"
#include "credentials/saved_connection_matches.hpp"
#include "desktop/export_files.hpp"
#include "desktop/login_setting.hpp"
#include "desktop/panel_shortcut.hpp"
#include "desktop/usage_notices.hpp"
#include "history/read_usage_history.hpp"
#include "providers/profile_commands.hpp"
#include "refresh/account_token_commands.hpp"
#include "refresh/refresh_provider.hpp"

namespace tallyvane::app {
namespace {

// A managed-state argument whose state is not registered: the setup hook has not made it.
template <class State>
Bound<State*> managed(const std::unique_ptr<State>& state, std::string_view field, std::string_view command) {
  // An empty pointer becomes an error with the field and command in its text. `field` serves only
  // that text: the same providers state is called `core` by saved_connection_matches and `service`
  // by refresh_provider.
  if (!state) {
    return std::unexpected(platform::CommandError::message(
        fmt::format("state not managed for field `{}` on command `{}`", field, command)));
  }
  // The pointer is borrowed: the unique_ptr in the context stays the owner, so the state must not
  // be reset or replaced while a handler still uses it.
  return state.get();
}

// Each binding returns its own error at once, so when both arguments are bad the page hears about
// `providerId` and not about `directory`.
platform::CommandResult validate_profile(const DispatchContext& context, const CommandArguments& args) {
  auto provider = args.core_provider("providerId");
  if (!provider) return std::unexpected(provider.error());
  auto directory = args.text("directory");
  if (!directory) return std::unexpected(directory.error());
  return providers::validate_profile(*provider, *directory, context.services.environment);
}

platform::CommandResult discover_local_providers(const DispatchContext& context, const CommandArguments& args) {
  auto ids = args.core_providers("providerIds");
  if (!ids) return std::unexpected(ids.error());
  // Discovery starts only after the whole list was bound; a binding error has returned by then, so
  // there is no partial result.
  return providers::discover_local_providers(*ids, context.services.environment);
}

// Needs both managed states because a saved connection may need a core connection's lock or an
// additional provider's lock. The states are looked up before the arguments, so a call made before
// set-up is answered with the missing state even when its arguments are bad as well.
platform::CommandResult saved_connection_matches(const DispatchContext& context, const platform::Invocation& call,
                                                 const CommandArguments& args) {
  auto core = managed(context.states.providers, "core", call.command);
  if (!core) return std::unexpected(core.error());
  auto additional = managed(context.states.additional, "additional", call.command);
  if (!additional) return std::unexpected(additional.error());
  auto connection_id = args.text("connectionId");
  if (!connection_id) return std::unexpected(connection_id.error());
  auto generation = args.text("generation");
  if (!generation) return std::unexpected(generation.error());

  // The first star opens the bound result, the second follows the borrowed pointer. The lock
  // functions below capture these references, so they refer to the shared states and not to
  // copies; locks taken on copies would exclude nobody.
  core::ProvidersState& providers = **core;
  additional::ProviderLockRegistry& provider_locks = (*additional)->provider_locks;
  credentials::SavedConnectionServices services{
      context.states.credentials, additional::catalogue_provider_finder(),
      [&providers](std::string_view key) -> credentials::HeldConnectionLock {
        // The deadline is worked out when the lock is asked for, not when the services are built,
        // so each attempt gets the full k_saved_connection_lock_wait. The steady clock keeps a
        // change of the wall clock from stretching or cutting that wait.
        return util::HeldKeyedLock::acquire_until(core::connection_lock(providers, key),
                                                  std::chrono::steady_clock::now() +
                                                      credentials::k_saved_connection_lock_wait);
      },
      [&provider_locks](std::string_view provider_id) -> credentials::HeldConnectionLock {
        // The same bounded wait for the other family of locks, which is looked up by provider id
        // in the additional state's registry instead of by connection key in the core state.
        return util::HeldKeyedLock::acquire_until(additional::provider_lock(provider_locks, provider_id),
                                                  std::chrono::steady_clock::now() +
                                                      credentials::k_saved_connection_lock_wait);
      }};
  return credentials::saved_connection_matches(services, *connection_id, *generation);
}

platform::CommandResult read_usage_history(const DispatchContext& context, const CommandArguments& args) {
  auto provider = args.core_provider("providerId");
  if (!provider) return std::unexpected(provider.error());
  auto directory = args.optional_text("configDirectory");
  if (!directory) return std::unexpected(directory.error());
  auto days = args.optional_u32("days");
  if (!days) return std::unexpected(days.error());
  // Two layers are opened here: the bound result, whose error has returned above, and the optional
  // inside it, which is passed on as it is. A call without `days` therefore reaches the history
  // reader as no value, and no default is chosen here.
  return history::read_usage_history(context.states.history, {*provider, std::move(*directory), *days},
                                     context.services.environment);
}

// Captures the catalogue by reference, so `services.catalog` must be set before this is called and
// must live as long as the finder that is returned.
desktop::ProviderFinder catalogue_finder(const DispatchContext& context) {
  return [&catalog = *context.services.catalog](std::string_view id) { return catalog.find(id); };
}

// Shared by the request and the plain read of the permission. A missing notifier is an answer,
// `unavailable`, and not an error, so both commands still reply with a state name.
platform::NotificationPermission notification_permission_now(const DispatchContext& context) {
  return context.services.notifier ? context.services.notifier->permission(context.pool.stop_token())
                                   : platform::NotificationPermission::unavailable;
}

// After a native dialog or the permission read: the panel that called gets the focus back.
void refocus_window(const DispatchContext& context, std::string label) {
  // The task is posted without waiting, so it may run after the command has returned. It therefore
  // owns its label, and it looks the window up by that label on the main thread instead of keeping
  // a pointer that could be stale by then. The shell is held by reference and must outlive the
  // task.
  context.shell.run_on_main([&shell = context.shell, label = std::move(label)] {
    platform::WebWindow* window = shell.find_window(label);
    // A window that is gone or was hidden in the meantime is left alone.
    if (window != nullptr && window->is_visible()) window->focus();
  });
}

platform::CommandResult queue_usage_notification(const DispatchContext& context, const CommandArguments& args) {
  const nlohmann::json* value = args.present("notices");
  // The arguments are judged before the notifier, so a malformed call gets its argument error even
  // where notifications are not available. An absent `notices` is reported as missing, one that
  // does not parse as invalid with the parser's reason.
  if (value == nullptr) return std::unexpected(args.missing("notices"));
  auto notices = desktop::parse_usage_notices(*value);
  if (!notices) return std::unexpected(args.invalid("notices", notices.error()));
  if (!context.services.notifier) return platform::reject("Notifications are not allowed.");
  const ProcessFlags& flags = context.states.flags;
  // The texts go in twice: the set that is current now, and a function that reads the flags again
  // at each call, which lets the handler see a language change made while it runs. The flags are
  // captured by reference for the same reason.
  auto queued = desktop::queue_usage_notification(
      *notices, flags.texts(), [&flags]() -> const desktop::LocalizedTexts& { return flags.texts(); },
      catalogue_finder(context), *context.services.notifier, context.pool.stop_token());
  if (!queued) return platform::reject(queued.error());
  return platform::reply_null();
}

platform::CommandResult request_notification_permission(const DispatchContext& context,
                                                        const platform::Invocation& call) {
  // The window is settled before the flag is raised, so this early return cannot leave
  // modal_dialog_open at 1.
  auto window = calling_window(call);
  if (!window) return std::unexpected(window.error());
  // There is no prompt to show: the answer is the state the desktop reports, read while the
  // panel keeps itself open as for a dialog.
  context.states.flags.modal_dialog_open.exchange(1);
  // Nothing may return between the two exchanges: the flag would stay at 1 and the panel would go
  // on behaving as if a dialog were open.
  const platform::NotificationPermission permission = notification_permission_now(context);
  context.states.flags.modal_dialog_open.exchange(0);
  refocus_window(context, std::string(*window));
  return platform::reply_string(desktop::permission_state_name(permission));
}

platform::CommandResult open_notification_settings(const DispatchContext& context) {
  // The null test comes first and stops the second operand from running without a notifier. Both
  // cases give the page the same sentence.
  if (!context.services.notifier || !context.services.notifier->open_settings()) {
    return platform::reject("System Settings could not be opened.");
  }
  return platform::reply_null();
}

// Shared by both exports and the preferences import. It hands over the modal flag itself, not its
// value, so the desktop layer can change it; these commands, unlike
// request_notification_permission, do not touch it on their own.
desktop::ExportContext export_context(const DispatchContext& context, std::string_view window) {
  const ProcessFlags& flags = context.states.flags;
  return {context.shell,
          context.states.flags.modal_dialog_open,
          [&flags]() -> const desktop::LocalizedTexts& { return flags.texts(); },
          std::string(window),
          context.services.clock.unix_ms,
          util::system_utc_offset_at};
}

platform::CommandResult save_usage_export(const DispatchContext& context, const platform::Invocation& call,
                                          const CommandArguments& args) {
  auto window = calling_window(call);
  if (!window) return std::unexpected(window.error());
  auto format = args.text("format");
  if (!format) return std::unexpected(format.error());
  auto content = args.text("content");
  if (!content) return std::unexpected(content.error());
  // The format is passed on as plain text; unlike the kind in save_support_export it is not parsed
  // here, so a verdict on its value can come only from the handler.
  auto saved = desktop::save_usage_export(export_context(context, *window), *format, *content);
  if (!saved) return platform::reject(saved.error());
  // False is still a successful reply, kept apart from the rejection above, so the page must look
  // at the value and not only at the absence of an error.
  return platform::reply_bool(*saved);
}

platform::CommandResult save_support_export(const DispatchContext& context, const platform::Invocation& call,
                                            const CommandArguments& args) {
  auto window = calling_window(call);
  if (!window) return std::unexpected(window.error());
  // Read as raw JSON because the kind has its own parser. That keeps two errors apart: no `kind`
  // at all is missing, a value the parser refuses is invalid. Both are reported before `content`
  // is bound.
  const nlohmann::json* value = args.present("kind");
  if (value == nullptr) return std::unexpected(args.missing("kind"));
  auto kind = desktop::parse_support_export_kind(*value);
  if (!kind) return std::unexpected(args.invalid("kind", kind.error()));
  auto content = args.text("content");
  if (!content) return std::unexpected(content.error());
  auto saved = desktop::save_support_export(export_context(context, *window), *kind, *content);
  if (!saved) return platform::reject(saved.error());
  return platform::reply_bool(*saved);
}

platform::CommandResult open_preferences_import(const DispatchContext& context, const platform::Invocation& call) {
  auto window = calling_window(call);
  if (!window) return std::unexpected(window.error());
  auto text = desktop::open_preferences_import(export_context(context, *window));
  if (!text) return platform::reject(text.error());
  // There are three outcomes: an error rejects, no text replies null, and a text replies with the
  // string. An empty text is still a text, so it arrives as an empty string and not as null.
  if (!*text) return platform::reply_null();
  return platform::reply_string(**text);
}

platform::CommandResult startup_enabled(const DispatchContext& context) {
  // The pointer is passed on whether or not there is an autostart object, so the desktop layer
  // decides what to answer without one.
  auto enabled = desktop::read_startup_setting(context.services.autostart.get());
  if (!enabled) return platform::reject(enabled.error());
  return platform::reply_bool(*enabled);
}

platform::CommandResult set_startup_enabled(const DispatchContext& context, const CommandArguments& args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  auto now = desktop::apply_startup_setting(context.services.autostart.get(), *enabled);
  if (!now) return platform::reject(now.error());
  // Replies with the state the desktop layer returned, not with an echo of the argument, so the
  // page should show the reply and not what it asked for.
  return platform::reply_bool(*now);
}

platform::CommandResult set_panel_shortcut(const DispatchContext& context, const CommandArguments& args) {
  // A call without a shortcut is not an error: the empty optional goes on to the handler, and the
  // reply has the same form, null for no registered shortcut and otherwise its text.
  auto shortcut = args.optional_text("shortcut");
  if (!shortcut) return std::unexpected(shortcut.error());
  desktop::ShortcutFacility facility{context.services.shortcuts.get(),
                                     [&shell = context.shell](std::move_only_function<void()> task) {
                                       // Commands run on a pool thread, so shortcut work is
                                       // carried to the main thread, and the wait makes its
                                       // outcome known before the command replies. The task can
                                       // only be moved, never copied, hence the std::move.
                                       return shell.run_on_main_and_wait(std::move(task));
                                     }};
  auto registered = desktop::set_panel_shortcut(context.states.panel_shortcut, *shortcut, facility);
  if (!registered) return platform::reject(registered.error());
  if (!*registered) return platform::reply_null();
  return platform::reply_string(**registered);
}

// The page's channel as the connection-change exchange posts on it.
std::optional<credentials::ChannelSender> channel_sender(const std::optional<platform::Channel>& channel) {
  if (!channel) return std::nullopt;
  // The sender holds its own copy of the channel, so it does not depend on the bound argument it
  // was made from. The text is already JSON and is posted as it stands; encoding it again would
  // deliver a quoted string. Once post() returns, the sender reports success.
  return credentials::ChannelSender([channel = *channel](std::string_view json_text) -> std::expected<void, std::string> {
    channel.post(platform::JsonText{std::string(json_text)});
    return {};
  });
}

platform::CommandResult refresh_provider(const DispatchContext& context, const platform::Invocation& call,
                                         const CommandArguments& args) {
  // The calling window is not used, but only a page window may ask.
  if (auto window = calling_window(call); !window) return std::unexpected(window.error());
  auto service = managed(context.states.providers, "service", call.command);
  if (!service) return std::unexpected(service.error());
  auto provider = args.core_provider("providerId");
  if (!provider) return std::unexpected(provider.error());
  auto directory = args.optional_text("configDirectory");
  if (!directory) return std::unexpected(directory.error());
  auto token_mode = args.optional_boolean("tokenMode");
  if (!token_mode) return std::unexpected(token_mode.error());
  auto claude_live = args.optional_boolean("claudeLive");
  if (!claude_live) return std::unexpected(claude_live.error());
  auto force = args.optional_boolean("forceRefresh");
  if (!force) return std::unexpected(force.error());

  // An absent switch counts as false: a call with only `providerId` asks for a refresh with all
  // three switches off and no directory.
  refresh::RefreshRequest request{*provider, std::move(*directory), token_mode->value_or(false),
                                  claude_live->value_or(false), force->value_or(false)};
  auto reading = refresh::refresh_core_provider(**service, request, context.services.environment);
  // The failure goes back as an object built from the core error, not as a sentence through
  // reject(), so the page receives its fields. The success reply below is finished JSON text as
  // well.
  if (!reading) return std::unexpected(platform::CommandError::object(core::error_reply_text(reading.error())));
  return platform::JsonText{core::snapshot_reply(*reading)};
}

platform::CommandResult connect_account_token(const DispatchContext& context, const platform::Invocation& call,
                                              const CommandArguments& args) {
  auto service = managed(context.states.providers, "service", call.command);
  if (!service) return std::unexpected(service.error());
  auto provider = args.core_provider("providerId");
  if (!provider) return std::unexpected(provider.error());
  auto token = args.text("token");
  if (!token) return std::unexpected(token.error());
  auto account_id = args.optional_text("accountId");
  if (!account_id) return std::unexpected(account_id.error());
  auto generation = args.optional_text("generation");
  if (!generation) return std::unexpected(generation.error());
  // Bound after the token here, but before it in connect_additional_provider. The order decides
  // which error a call with several bad arguments gets, so keep it when changing either function.
  auto ready = args.optional_channel("ready", call);
  if (!ready) return std::unexpected(ready.error());
  return refresh::connect_account_token({**service, context.states.credentials, context.states.connection_changes},
                                        *provider, *token, *account_id, *generation, channel_sender(*ready));
}

platform::CommandResult forget_account_token(const DispatchContext& context, const platform::Invocation& call,
                                             const CommandArguments& args) {
  auto service = managed(context.states.providers, "service", call.command);
  if (!service) return std::unexpected(service.error());
  auto provider = args.core_provider("providerId");
  if (!provider) return std::unexpected(provider.error());
  auto ready = args.optional_channel("ready", call);
  if (!ready) return std::unexpected(ready.error());
  // The handler works on the shared states of the context: the providers, the credentials and the
  // connection changes, the same three that connect_account_token passes.
  return refresh::forget_account_token({**service, context.states.credentials, context.states.connection_changes},
                                       *provider, channel_sender(*ready));
}

// Uses no managed state, so unlike its neighbours it never answers that a state is not managed;
// the connection id and the catalogue finder are all it passes on.
platform::CommandResult unlock_saved_connection(const CommandArguments& args) {
  auto connection_id = args.text("connectionId");
  if (!connection_id) return std::unexpected(connection_id.error());
  return refresh::unlock_saved_connection(additional::catalogue_provider_finder(), *connection_id);
}

// Made anew for each additional-provider command. `state` must come from a successful managed()
// lookup, since a reference cannot stand for a missing state.
additional::AdditionalCommandServices additional_services(const DispatchContext& context,
                                                          additional::AdditionalState& state) {
  return {state, context.states.credentials, context.states.connection_changes};
}

platform::CommandResult connect_additional_provider(const DispatchContext& context, const platform::Invocation& call,
                                                    const CommandArguments& args) {
  auto service = managed(context.states.additional, "service", call.command);
  if (!service) return std::unexpected(service.error());
  // Bound as plain text, not with core_provider(), because this id names an additional provider;
  // it is not checked against the core ones here.
  auto provider_id = args.text("providerId");
  if (!provider_id) return std::unexpected(provider_id.error());
  auto ready = args.optional_channel("ready", call);
  if (!ready) return std::unexpected(ready.error());
  auto token = args.text("token");
  if (!token) return std::unexpected(token.error());
  auto generation = args.optional_text("generation");
  if (!generation) return std::unexpected(generation.error());
  return additional::connect_additional_provider(additional_services(context, **service), *provider_id, *token,
                                                 channel_sender(*ready),
                                                 *generation ? std::optional<std::string_view>(**generation) : std::nullopt);
}

platform::CommandResult refresh_additional_provider(const DispatchContext& context, const platform::Invocation& call,
                                                    const CommandArguments& args) {
  auto service = managed(context.states.additional, "service", call.command);
  if (!service) return std::unexpected(service.error());
  auto provider_id = args.text("providerId");
  if (!provider_id) return std::unexpected(provider_id.error());
  auto force = args.optional_boolean("forceRefresh");
  if (!force) return std::unexpected(force.error());
  return additional::refresh_additional_provider(additional_services(context, **service), *provider_id,
                                                 force->value_or(false));
}

platform::CommandResult forget_additional_provider(const DispatchContext& context, const platform::Invocation& call,
                                                   const CommandArguments& args) {
  auto service = managed(context.states.additional, "service", call.command);
  if (!service) return std::unexpected(service.error());
  auto provider_id = args.text("providerId");
  if (!provider_id) return std::unexpected(provider_id.error());
  auto ready = args.optional_channel("ready", call);
  // As in the other commands with a channel, a binding error returns before the handler runs, so
  // nothing has been forgotten at that point. Leaving the channel out is allowed and gives the
  // handler no sender.
  if (!ready) return std::unexpected(ready.error());
  return additional::forget_additional_provider(additional_services(context, **service), *provider_id,
                                                channel_sender(*ready));
}

}  // namespace

platform::CommandResult run_task_command(const DispatchContext& context, Command command,
                                         const platform::Invocation& call) {
  const CommandArguments args(call.command, call.args);
  switch (command) {
    case Command::validate_profile: return validate_profile(context, args);
    case Command::discover_local_providers: return discover_local_providers(context, args);
    case Command::saved_connection_matches: return saved_connection_matches(context, call, args);
    case Command::read_usage_history: return read_usage_history(context, args);
    case Command::queue_usage_notification: return queue_usage_notification(context, args);
    case Command::request_notification_permission: return request_notification_permission(context, call);
    // The plain read needs no calling window, does not raise the modal flag and does not move the
    // focus; only the request above does these things.
    case Command::notification_permission:
      return platform::reply_string(desktop::permission_state_name(notification_permission_now(context)));
    case Command::open_notification_settings: return open_notification_settings(context);
    case Command::save_usage_export: return save_usage_export(context, call, args);
    case Command::save_support_export: return save_support_export(context, call, args);
    case Command::open_preferences_import: return open_preferences_import(context, call);
    case Command::startup_enabled: return startup_enabled(context);
    case Command::set_startup_enabled: return set_startup_enabled(context, args);
    case Command::set_panel_shortcut: return set_panel_shortcut(context, args);
    case Command::refresh_provider: return refresh_provider(context, call, args);
    case Command::connect_account_token: return connect_account_token(context, call, args);
    case Command::forget_account_token: return forget_account_token(context, call, args);
    case Command::unlock_saved_connection: return unlock_saved_connection(args);
    case Command::connect_additional_provider: return connect_additional_provider(context, call, args);
    case Command::refresh_additional_provider: return refresh_additional_provider(context, call, args);
    case Command::forget_additional_provider: return forget_additional_provider(context, call, args);
    // Takes every command without a case above. Because of it a compiler's usual switch warning
    // stays silent, so a new task command that is not added here builds and is answered as not
    // available.
    default: return not_available(call.command);
  }
}

}  // namespace tallyvane::app
