#pragma once
// The native file dialogs with GtkFileChooserNative (the desktop portal's dialog where GTK uses
// it). Internal to the Linux shell; main thread.
#include <gtk/gtk.h>

#include <optional>

#include "platform/file_dialogs.hpp"
#include "platform/linux/gobject_ptr.hpp"

namespace tallyvane::platform::gtk {

// The dialog, set up but not shown, starting in the home folder. `parent` may be null.
GObjectPtr<GtkFileChooserNative> make_file_chooser(GtkWindow* parent, const FileDialogRequest& request);

// What the user chose, from the dialog's response (gtk_native_dialog_run); none unless accepted.
std::optional<ChosenFile> chosen_file(GtkFileChooserNative* dialog, gint response);

}  // namespace tallyvane::platform::gtk
