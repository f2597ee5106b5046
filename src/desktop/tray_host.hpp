#pragma once
// Where the reading beside the tray icon goes, by what the tray host draws. Hosts built on
// libappindicator's conventions (GNOME's AppIndicator extension, Unity) draw an item's label
// beside its icon; KDE Plasma, XFCE and LXQt draw no labels but show a second item as readily as
// the first, so there the reading is a picture of its own: the reading slot.
#include <optional>
#include <string_view>

namespace tallyvane::desktop {

struct ReadingCarriers {
  bool label = true;  // the main icon's label carries the text
  bool slot = true;   // the reading slot shows the text as its picture
  bool operator==(const ReadingCarriers&) const = default;
};

// From the program that runs the tray host (the StatusNotifierWatcher's owner) when it is known
// and tells, else from $XDG_CURRENT_DESKTOP. A host that cannot be told gets both, so that the
// reading shows whichever kind it is.
ReadingCarriers reading_carriers_for(std::optional<std::string_view> current_desktop,
                                     std::optional<std::string_view> host_program);

}  // namespace tallyvane::desktop
