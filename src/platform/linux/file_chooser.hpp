#pragma once
// The native file dialogs with GtkFileChooserNative (the desktop portal's dialog where GTK uses
// it). Internal to the Linux shell; main thread.
#include <gtk/gtk.h>

#include <optional>

#include "platform/file_dialogs.hpp"

namespace tallyvane::platform::gtk {

// Blocks in a nested main loop until the user closes the dialog. `parent` may be null.
std::optional<ChosenFile> run_file_chooser(GtkWindow* parent, const FileDialogRequest& request);

}  // namespace tallyvane::platform::gtk
