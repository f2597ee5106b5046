/*
 * Checks two decisions about notifications that need neither a bus nor a started process: how a
 * body is escaped for servers that read markup, and which settings command belongs to a desktop
 * name. The command is only compared here, not run.
 */
#include "platform/notifier.hpp"

#include <gtest/gtest.h>

#include "platform/current_desktop.hpp"

namespace tallyvane::platform {
namespace {

TEST(NotificationMarkup, EscapesWhatAServerWouldReadAsMarkup) {
  EXPECT_EQ(escape_body_markup("Codex · Weekly: under 10% left."), "Codex · Weekly: under 10% left.");
  EXPECT_EQ(escape_body_markup("<b>R&D</b> \"it's\"\nnext"), "&lt;b&gt;R&amp;D&lt;/b&gt; &quot;it&apos;s&quot;\nnext");
  // An ampersand is escaped even where it already begins an entity, so escaping a body twice
  // changes what the user reads.
  EXPECT_EQ(escape_body_markup("&amp;"), "&amp;amp;");
}

TEST(NotificationSettings, OpensTheDesktopsOwnSettingsTool) {
  using Command = std::optional<std::vector<std::string>>;
  const Command gnome = std::vector<std::string>{"gnome-control-center", "notifications"};
  const Command kde = std::vector<std::string>{"systemsettings", "kcm_notifications"};
  struct Case {
    std::optional<std::string_view> desktop;
    Command command;
  } cases[] = {
      {"GNOME", gnome}, {"ubuntu:GNOME", gnome}, {"Unity", gnome}, {"KDE", kde},
      {"XFCE", std::vector<std::string>{"xfce4-notifyd-config"}},
      {"X-Cinnamon", std::vector<std::string>{"cinnamon-settings", "notifications"}},
      {"MATE", std::vector<std::string>{"mate-notification-properties"}},
      {"LXQt", std::nullopt}, {"gnome", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.desktop.value_or("(unset)")));
    EXPECT_EQ(notification_settings_command(c.desktop), c.command);
  }
  // Whole entries between colons are compared and empty ones do no harm: a::KDE: contains KDE, but
  // KDE5 is another name.
  EXPECT_TRUE(current_desktop_is("a::KDE:", "KDE"));
  EXPECT_FALSE(current_desktop_is("KDE5", "KDE"));
}

}  // namespace
}  // namespace tallyvane::platform
