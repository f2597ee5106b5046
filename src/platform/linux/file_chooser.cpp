/*
 * Builds a GTK file chooser from a request and turns its response into the chosen path. The caller
 * makes the dialog with make_file_chooser, runs it, and passes the response to chosen_file while
 * it still holds the dialog.
 */
#include "platform/linux/file_chooser.hpp"

#include <string>

namespace tallyvane::platform::gtk {

GObjectPtr<GtkFileChooserNative> make_file_chooser(GtkWindow* parent, const FileDialogRequest& request) {
  const bool save = request.mode == FileDialogMode::save;
  GObjectPtr<GtkFileChooserNative> dialog = adopt(gtk_file_chooser_native_new(
      request.title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  // The home folder, not the program's working folder (wherever it was started from).
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  if (save) {
    // GTK itself asks before an existing file is replaced, so an accepted name has been confirmed.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
  }
  // The chooser takes over the filter's floating reference.
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filter_name.c_str());
  gtk_file_filter_add_pattern(filter, ("*." + request.filter_extension).c_str());
  gtk_file_chooser_add_filter(chooser, filter);
  return dialog;
}

// Tells two empty outcomes apart: no result when the user did not accept, and a ChosenFile without
// a path when the accepted file has no local one.
std::optional<ChosenFile> chosen_file(GtkFileChooserNative* dialog, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  GObjectPtr<GFile> file = adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
  ChosenFile chosen;
  if (file) {
    GCharPtr path(g_file_get_path(file.get()));
    if (path) chosen.local_path = std::filesystem::path(path.get());
  }
  return chosen;
}

}  // namespace tallyvane::platform::gtk
