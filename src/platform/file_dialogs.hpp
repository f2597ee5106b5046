#pragma once
// The native file dialogs: a save dialog and an open dialog in front of a window of the program,
// with one named extension filter. The shell runs them on the main thread; each blocks (a nested
// main loop) until the user closes it.
#include <filesystem>
#include <optional>
#include <string>

namespace tallyvane::platform {

enum class FileDialogMode { save, open };

struct FileDialogRequest {
  FileDialogMode mode = FileDialogMode::open;
  std::string parent_label;  // the window the dialog belongs to; no parent when none has it
  std::string title;
  std::string default_name;  // save dialogs: the file name offered
  std::string filter_name;
  std::string filter_extension;  // without the dot
};

// What the user chose: a local path, or none when the choice is not a local file (a network
// location the desktop offers, ...).
struct ChosenFile {
  std::optional<std::filesystem::path> local_path;
};

}  // namespace tallyvane::platform
