#pragma once
// Desktop notifications over org.freedesktop.Notifications with libnotify.
#include <memory>
#include <string>

#include "platform/known_folders.hpp"
#include "platform/notifier.hpp"

namespace tallyvane::platform::gtk {

// `app_name`: the sender's name towards the server; `desktop_entry`: the id of the program's
// desktop entry (without ".desktop"), which servers use to file the notifications under it.
// The environment gives the desktop whose settings open_settings opens.
std::shared_ptr<Notifier> make_libnotify_notifier(std::string app_name, std::string desktop_entry,
                                                  Environment environment);

}  // namespace tallyvane::platform::gtk
