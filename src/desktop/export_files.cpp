/*
 * Connects the export and import commands to the native file dialog and the disk. An export is
 * checked for size first, then save_export_file builds the request, run_dialog blocks until the
 * user has answered, and write_export_file replaces the chosen file; an import goes through the
 * same dialog step into read_preferences_file. Cancelling counts as success with nothing done, and
 * failures come back as English sentences. parse_support_export_kind turns a JSON argument into
 * one of the known support kinds.
 */
#include "desktop/export_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "util/file_io.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace tallyvane::desktop {
namespace {

constexpr std::string_view k_dialog_not_run = "The export dialog could not be opened.";
constexpr std::string_view k_import_not_run = "The import dialog could not be opened.";

struct DialogNotRun {};

// Runs the dialog on the main thread with the panel kept open meanwhile; the calling window gets
// the focus back afterwards. DialogNotRun when the shell shut down first.
std::expected<std::optional<platform::ChosenFile>, DialogNotRun> run_dialog(const ExportContext& context,
                                                                            const platform::FileDialogRequest& request) {
  std::optional<platform::ChosenFile> chosen;
  // The lambda fills chosen by reference, which works because this call waits. Three outcomes
  // leave here: DialogNotRun, no file when the user cancelled, or the chosen file.
  const bool ran = context.shell.run_on_main_and_wait([&] {
    context.modal_dialog_open.exchange(1);
    chosen = context.shell.choose_file(request);
    context.modal_dialog_open.exchange(0);
    // Looked up only now, since the window may have gone or been hidden while the dialog was up.
    platform::WebWindow* window = context.shell.find_window(context.window_label);
    if (window != nullptr && window->is_visible()) window->focus();
  });
  if (!ran) return std::unexpected(DialogNotRun{});
  return chosen;
}

std::int64_t unix_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::expected<bool, std::string> save_export_file(const ExportContext& context, std::string_view kind,
                                                  std::string_view extension, std::string_view content) {
  const LocalizedTexts& texts = context.texts();
  platform::FileDialogRequest request;
  request.mode = platform::FileDialogMode::save;
  request.parent_label = context.window_label;
  request.title = std::string(kind == "usage"         ? texts.export_usage_title
                              : kind == "preferences" ? texts.export_preferences_title
                                                      : texts.export_diagnostics_title);
  request.default_name =
      default_export_name(kind, extension, util::local_date_at(context.unix_ms(), context.utc_offset_at));
  request.filter_name = std::string(texts.export_filter_name);
  request.filter_extension = std::string(extension);
  auto chosen = run_dialog(context, request);
  if (!chosen) return std::unexpected(std::string(k_dialog_not_run));
  if (!*chosen) return false;
  auto written = write_export_file((*chosen)->local_path, content, export_temp_name(::getpid(), unix_now_ns()));
  if (!written) return std::unexpected(written.error());
  return true;
}

}  // namespace

std::string default_export_name(std::string_view kind, std::string_view extension, util::CalendarDate date) {
  return fmt::format("Tallyvane-{}-{}.{}", kind, util::format_date_text(date), extension);
}

// The process id keeps two running copies apart and the time keeps one copy's exports apart; for
// 42 and 7 the name is .Tallyvane-export-42-7.
std::string export_temp_name(pid_t pid, std::int64_t unix_ns) {
  return fmt::format(".Tallyvane-export-{}-{}", pid, unix_ns);
}

std::expected<void, std::string> write_export_file(const std::optional<std::filesystem::path>& chosen,
                                                   std::string_view content, std::string_view temp_name) {
  // A bare name is not absolute and a path ending in a slash has no filename, so both are refused
  // before anything is written.
  if (!chosen || !chosen->is_absolute() || !chosen->has_filename() || chosen->parent_path().empty()) {
    return std::unexpected(std::string("Choose a local file for the export."));
  }
  // A file that is replaced keeps its permissions; a new one is the user's alone.
  mode_t mode = 0600;
  struct stat existing {};
  // The mask keeps only the rwx bits, so 04755 becomes 0755. A failed stat, as for a new file, or
  // a target that is not a regular file leaves 0600.
  if (::stat(chosen->c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 0777;
  // The temporary file lies in the target's folder because a rename can replace a file only within
  // one filesystem.
  auto written = util::write_file_atomically(
      *chosen, chosen->parent_path() / std::string(temp_name), content,
      {.mode = mode, .creation = util::TempCreation::exclusive, .durability = util::Durability::flush_to_disk});
  if (!written) {
    if (written.error().stage == util::WriteStage::create) {
      return std::unexpected(std::string("The export could not be created in this folder."));
    }
    return std::unexpected(std::string("The export could not be saved. The previous file was kept."));
  }
  return {};
}

std::expected<std::string, std::string> read_preferences_file(const std::optional<std::filesystem::path>& chosen) {
  auto fail = [](std::string_view sentence) { return std::unexpected(std::string(sentence)); };
  if (!chosen) return fail("Choose a local preferences file.");
  struct stat target {};
  // This first check avoids opening a device or pipe at all; the fstat below repeats it on the
  // descriptor, since the path may have come to name another file.
  if (::stat(chosen->c_str(), &target) != 0) return fail("The preferences file could not be checked.");
  if (!S_ISREG(target.st_mode)) return fail("Choose a regular JSON file.");
  // Non-blocking, so that a path swapped for a pipe since the check cannot hold the open.
  util::UniqueFd fd(::open(chosen->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return fail("The preferences file could not be opened.");
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return fail("The preferences file could not be checked.");
  if (!S_ISREG(opened.st_mode) || static_cast<std::uint64_t>(opened.st_size) > k_max_preferences_bytes) {
    return fail("Choose a JSON file up to 64 KiB.");
  }
  std::string text;
  char buffer[16384];
  // At most one byte past the limit is read: enough to tell that the file grew.
  while (text.size() <= k_max_preferences_bytes) {
    // With 16384-byte chunks, four full reads reach 65536 and the next asks for 1 byte. If it gets
    // one, the size is 65537, the loop ends and the text is refused below.
    const std::size_t want = std::min(sizeof buffer, static_cast<std::size_t>(k_max_preferences_bytes + 1 - text.size()));
    const ssize_t got = ::read(fd.get(), buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("The preferences file could not be read.");
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (text.size() > k_max_preferences_bytes) return fail("The preferences file exceeds 64 KiB.");
  // Only the encoding is tested. Broken JSON still comes back as text.
  if (!util::is_valid_utf8(text)) return fail("The preferences file is not UTF-8 JSON.");
  return text;
}

std::expected<std::string_view, std::string> parse_support_export_kind(const nlohmann::json& value) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = &value.get_ref<const std::string&>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = &value.begin().key();
  } else {
    return std::unexpected(fmt::format("invalid type: {}, expected enum SupportExportKind", value.type_name()));
  }
  for (std::string_view kind : {"preferences", "diagnostics"}) {
    // Answers the literal, not *name, so the view stays valid after value is gone.
    if (*name == kind) return kind;
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected `preferences` or `diagnostics`", *name));
}

std::expected<bool, std::string> save_usage_export(const ExportContext& context, std::string_view format,
                                                   std::string_view content) {
  // Checked before the dialog, so no one picks a file for content that is then refused. Exactly
  // 8388608 bytes are accepted.
  if ((format != "json" && format != "csv") || content.size() > k_max_usage_export_bytes) {
    return std::unexpected(std::string("The export format or size is invalid."));
  }
  return save_export_file(context, "usage", format, content);
}

std::expected<bool, std::string> save_support_export(const ExportContext& context, std::string_view kind,
                                                     std::string_view content) {
  // The same 65536 bytes as the import limit, so a preferences export is never too large to read
  // back.
  if (content.size() > k_max_support_export_bytes) return std::unexpected(std::string("The support export exceeds 64 KiB."));
  return save_export_file(context, kind, "json", content);
}

std::expected<std::optional<std::string>, std::string> open_preferences_import(const ExportContext& context) {
  const LocalizedTexts& texts = context.texts();
  platform::FileDialogRequest request;
  request.mode = platform::FileDialogMode::open;
  request.parent_label = context.window_label;
  request.title = std::string(texts.import_preferences_title);
  request.filter_name = std::string(texts.import_filter_name);
  request.filter_extension = "json";
  auto chosen = run_dialog(context, request);
  if (!chosen) return std::unexpected(std::string(k_import_not_run));
  // This is a successful result holding no text, distinct from the errors around it.
  if (!*chosen) return std::nullopt;
  auto text = read_preferences_file((*chosen)->local_path);
  if (!text) return std::unexpected(text.error());
  return std::move(*text);
}

}  // namespace tallyvane::desktop
