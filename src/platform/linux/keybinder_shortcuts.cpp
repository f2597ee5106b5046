/*
 * Turns key combinations into X key grabs through keybinder and calls one shared handler for
 * whichever of them is pressed. Registering first settles whether the session has an X display,
 * then binds the keys and records them. That record is what refuses duplicates, permits
 * unregistering and tells the destructor what to release.
 */
#include "platform/linux/keybinder_shortcuts.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tallyvane::platform::gtk {
namespace {

// keybinder's spelling: modifiers in angle brackets, then the key's name.
std::string accelerator(const KeyCombination& keys) {
  std::string text = "<Control>";
  if (keys.shift) text += "<Shift>";
  if (keys.alt) text += "<Alt>";
  // Lowers the letter by ASCII offset, so it must be 'A' to 'Z'. With shift set and letter 'T' the
  // result is "<Control><Shift>t".
  text += static_cast<char>(keys.letter - 'A' + 'a');
  return text;
}

class KeybinderShortcuts final : public GlobalShortcuts {
 public:
  ~KeybinderShortcuts() override {
    // keybinder holds a raw pointer to this object for each binding, so none may outlive it.
    for (const auto& keys : m_registered) keybinder_unbind(accelerator(keys).c_str(), on_press);
  }

  bool available() override {
    if (!m_checked) {
      // The first answer is kept for the object's lifetime, so keybinder_init runs at most once
      // per object.
      m_checked = true;
      GdkDisplay* display = gdk_display_get_default();
      m_available = display != nullptr && GDK_IS_X11_DISPLAY(display);
      if (m_available) {
        keybinder_init();
        // Match the key and the modifiers as pressed, not as the keyboard layout translates them.
        keybinder_set_use_cooked_accelerators(FALSE);
      }
    }
    return m_available;
  }

  void set_handler(std::function<void()> handler) override { m_handler = std::move(handler); }

  std::expected<void, std::string> register_shortcut(const KeyCombination& keys) override {
    if (!available()) return std::unexpected(std::string("this session gives no global keys"));
    if (std::find(m_registered.begin(), m_registered.end(), keys) != m_registered.end()) {
      return std::unexpected(std::string("the combination is registered already"));
    }
    // Fails when the X server refuses the grab: another program holds the combination.
    if (!keybinder_bind(accelerator(keys).c_str(), on_press, this)) {
      return std::unexpected(std::string("the combination could not be grabbed"));
    }
    // Recorded only after the grab succeeded, so a refused combination can be tried again.
    m_registered.push_back(keys);
    return {};
  }

  std::expected<void, std::string> unregister_shortcut(const KeyCombination& keys) override {
    auto found = std::find(m_registered.begin(), m_registered.end(), keys);
    if (found == m_registered.end()) return std::unexpected(std::string("the combination is not registered"));
    keybinder_unbind(accelerator(keys).c_str(), on_press);
    m_registered.erase(found);
    return {};
  }

 private:
  static void on_press(const char*, void* self) {
    auto* shortcuts = static_cast<KeybinderShortcuts*>(self);
    // Keys may be registered before a handler is set; until then a press does nothing.
    if (shortcuts->m_handler) shortcuts->m_handler();
  }

  bool m_checked = false;
  bool m_available = false;
  std::function<void()> m_handler;
  std::vector<KeyCombination> m_registered;
};

}  // namespace

std::shared_ptr<GlobalShortcuts> make_keybinder_shortcuts() { return std::make_shared<KeybinderShortcuts>(); }

}  // namespace tallyvane::platform::gtk
