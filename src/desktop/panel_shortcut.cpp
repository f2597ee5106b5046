/*
 * Parses the shortcut text and swaps one registered system-wide key combination for another.
 * set_panel_shortcut checks the text, takes the change lock, then sends each register or release
 * through on_main, which blocks until the main thread has run it. The stored text changes only
 * after the facility has confirmed the steps it depends on, and a failure leaves it as it was.
 */
#include "desktop/panel_shortcut.hpp"

namespace tallyvane::desktop {
namespace {

constexpr std::string_view k_grammar = "Choose Command/Ctrl with Shift or Alt and a letter A–Z.";
constexpr std::string_view k_unavailable = "The shortcut setting is unavailable.";
constexpr std::string_view k_not_registered = "This shortcut could not be registered. Choose another combination.";
constexpr std::string_view k_not_released = "The previous shortcut could not be released. Try again.";
constexpr std::string_view k_not_rolled_back =
    "The shortcut change could not be rolled back. Restart Tallyvane before changing keys again.";

enum class Outcome { done, failed, unavailable };

// Runs one facility call on the main thread and waits for it. A call that could not be posted,
// or whose answer was lost, failed.
Outcome on_main(const ShortcutFacility& facility, bool registering, const platform::KeyCombination& keys) {
  // Checked before posting, so a session without the facility gets its own answer and not a
  // general failure.
  if (facility.shortcuts == nullptr || !facility.run_on_main_and_wait) return Outcome::unavailable;
  Outcome outcome = Outcome::failed;
  // The task writes to a local variable by reference, which relies on the call not returning
  // before the task has run or been given up.
  const bool ran = facility.run_on_main_and_wait([&] {
    platform::GlobalShortcuts& shortcuts = *facility.shortcuts;
    // Asked inside the task, because facility calls belong on the main thread.
    if (!shortcuts.available()) {
      outcome = Outcome::unavailable;
      return;
    }
    auto done = registering ? shortcuts.register_shortcut(keys) : shortcuts.unregister_shortcut(keys);
    outcome = done ? Outcome::done : Outcome::failed;
  });
  return ran ? outcome : Outcome::failed;
}

// Works from the stored text, parsing it again; text that does not parse counts as not released.
bool release(const ShortcutFacility& facility, std::string_view text) {
  auto keys = parse_panel_shortcut(text);
  return keys && on_main(facility, false, *keys) == Outcome::done;
}

}  // namespace

std::optional<platform::KeyCombination> parse_panel_shortcut(std::string_view text) {
  const auto first = text.find('+');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('+', first + 1);
  // Exactly two plus signs are accepted. In "CommandOrControl+Shift+K" they stand at 16 and 22,
  // leaving "Shift" between them and "K" after.
  if (second == std::string_view::npos || text.find('+', second + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view control = text.substr(0, first);
  const std::string_view modifier = text.substr(first + 1, second - first - 1);
  const std::string_view letter = text.substr(second + 1);
  if (control != "CommandOrControl" || (modifier != "Shift" && modifier != "Alt")) return std::nullopt;
  if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') return std::nullopt;
  // Command or Ctrl is part of every accepted text, so only Shift, Alt and the letter are passed
  // on.
  return platform::KeyCombination{modifier == "Shift", modifier == "Alt", letter[0]};
}

std::expected<std::optional<std::string>, std::string> set_panel_shortcut(PanelShortcut& state,
                                                                          const std::optional<std::string>& shortcut,
                                                                          const ShortcutFacility& facility) {
  auto fail = [](std::string_view sentence) { return std::unexpected(std::string(sentence)); };
  std::optional<platform::KeyCombination> keys;
  // Bad text is refused before the lock is taken, so it never waits for a change in progress.
  if (shortcut) {
    keys = parse_panel_shortcut(*shortcut);
    if (!keys) return fail(k_grammar);
  }
  std::lock_guard lock(state.change);
  const std::optional<std::string> current = state.registered;
  // Setting the same shortcut again makes no facility call. This also covers none replacing none,
  // so from here on a missing new shortcut means that there is a current one to dereference.
  if (shortcut == current) return current;

  if (!shortcut) {
    if (!release(facility, *current)) return fail(k_not_released);
    state.registered.reset();
    return std::nullopt;
  }
  // A failure here returns with the old combination untouched and still stored.
  switch (on_main(facility, true, *keys)) {
    case Outcome::done: break;
    case Outcome::unavailable: return fail(k_unavailable);
    case Outcome::failed: return fail(k_not_registered);
  }
  // The first shortcut has nothing to release, so registering it is enough.
  if (!current || release(facility, *current)) {
    state.registered = shortcut;
    return shortcut;
  }
  // The old one is still held: give the new one up again, so that only the stored one is.
  if (release(facility, *shortcut)) return fail(k_not_released);
  // Neither release was confirmed, so the system may hold both combinations while the stored text
  // still names the old one.
  return fail(k_not_rolled_back);
}

void handle_panel_shortcut(const QuickPanel& panel) { show_quick_panel(panel, std::nullopt); }

}  // namespace tallyvane::desktop
