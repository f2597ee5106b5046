/*
 * Checks how exports reach the disk and how a preferences file is read, first through the plain
 * functions and then through the commands that ask the user for a path. An export is written under
 * a temporary name beside the target and then renamed over it, so the failure tests look for the
 * old content and for leftovers in the folder. The command tests share a fixture where a fake
 * shell answers the dialog while the files are real. They set chosen_file before calling a
 * command, then read the recorded dialog requests. Size limits are tested at the last accepted
 * byte and one beyond.
 */
#include "desktop/export_files.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

namespace tallyvane::desktop {
namespace {

namespace fs = std::filesystem;

// The length is passed explicitly, so NUL bytes inside the data reach the file; the UTF-16 sample
// below depends on that. An existing file is truncated first.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The cap is 16 MiB. When the read yields no value, value() throws and the test fails, so a failed
// read cannot pass for empty text.
std::string read_back(const fs::path& path) { return util::read_file_capped(path, 16 << 20).value(); }

// What the folder holds, names only.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  // Dot files are listed too, which is how a forgotten ".tmp-1" would show up in the comparisons
  // below.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted to compare with a literal
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ExportNames, DefaultNameAndTemporaryName) {
  EXPECT_EQ(default_export_name("usage", "csv", {2026, 12, 20}), "Tallyvane-usage-2026-12-20.csv");
  // Single-digit months and days are padded to two digits: {2026, 1, 2} becomes 2026-01-02.
  EXPECT_EQ(default_export_name("preferences", "json", {2026, 1, 2}), "Tallyvane-preferences-2026-01-02.json");
  EXPECT_EQ(export_temp_name(4242, 1'766'188'800'123'456'789), ".Tallyvane-export-4242-1766188800123456789");
}

// GoogleTest builds a new fixture for each test, so no test sees files that another one put in
// dir.
class ExportWrite : public ::testing::Test {
 protected:
  fs::path target() const { return dir / "usage.csv"; }
  tallyvane::testing::TempDir dir;
};

TEST_F(ExportWrite, WritesANewFileForTheUserAlone) {
  // The last argument is only a name; the temporary file is made in the target's own folder, which
  // keeps the rename within one directory.
  ASSERT_TRUE(write_export_file(target(), "a,b\n1,2\n", ".tmp-1"));
  EXPECT_EQ(read_back(target()), "a,b\n1,2\n");
  // perms::all masks the result down to the nine read, write and execute bits. What must remain is
  // 0600.
  EXPECT_EQ(fs::status(target()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"usage.csv"});
}

TEST_F(ExportWrite, ReplacesAnOldFileKeepingItsPermissions) {
  write_bytes(target(), "old");
  ::chmod(target().c_str(), 0644);
  ASSERT_TRUE(write_export_file(target(), "new", ".tmp-1"));
  EXPECT_EQ(read_back(target()), "new");
  // 0644 differs from the 0600 a new file gets, so this fails if the replacement does not take
  // over the old file's mode.
  EXPECT_EQ(fs::status(target()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(ExportWrite, KeepsTheOldFileAndLeavesNoTemporaryFileOnEveryFailure) {
  write_bytes(target(), "old");
  // The first three paths are refused as not naming a local file; appending "" to the folder
  // leaves a trailing separator and so an empty file name. The fourth is well formed and fails
  // only when the temporary file is to be created in the missing folder.
  struct Case {
    const char* what;
    std::optional<fs::path> chosen;
    std::string error;
  } cases[] = {
      {"no local path", std::nullopt, "Choose a local file for the export."},
      {"a relative path", fs::path("usage.csv"), "Choose a local file for the export."},
      {"a folder's path", dir.path() / "", "Choose a local file for the export."},
      {"a folder that does not exist", dir / "missing" / "usage.csv", "The export could not be created in this folder."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto written = write_export_file(c.chosen, "new", ".tmp-1");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
    EXPECT_EQ(read_back(target()), "old");
    // The target is the only name left, so a failed call has neither added a file nor removed the
    // old one.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"usage.csv"});
  }

  // A temporary file of that name exists already: it is not ours to overwrite or remove.
  write_bytes(dir / ".tmp-1", "someone else's");
  EXPECT_EQ(write_export_file(target(), "new", ".tmp-1").error(), "The export could not be created in this folder.");
  EXPECT_EQ(read_back(dir / ".tmp-1"), "someone else's");
  EXPECT_EQ(read_back(target()), "old");
  // Cleared so that the next write can create its temporary file and get as far as the rename, and
  // so that the last listing shows only what that write left behind.
  fs::remove(dir / ".tmp-1");

  // The rename fails: the chosen name is a folder with something in it.
  fs::create_directories(dir / "taken" / "inside");
  EXPECT_EQ(write_export_file(dir / "taken", "new", ".tmp-1").error(),
            "The export could not be saved. The previous file was kept.");
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"taken", "usage.csv"}));
}

TEST_F(ExportWrite, AWriteCutShortKeepsTheOldFile) {
  write_bytes(target(), "old");
  // The file size limit makes the write fail part-way, as a full disk would.
  struct rlimit saved {};
  // The limit belongs to the whole process, so the old value is kept to be put back before the
  // test ends.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, write() fails with EFBIG instead and the code under test can report it.
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  // Starting from a copy leaves the hard limit alone; an unprivileged process could not raise that
  // again afterwards.
  struct rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 4096 bytes against a limit of 1024: the temporary file can be created and partly filled, but
  // never completed.
  auto written = write_export_file(target(), std::string(4096, 'x'), ".tmp-1");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  // Checked only after the limit and the handler are restored. A failing ASSERT leaves the test at
  // once, and the 1024-byte limit would then break later tests that write large files.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "The export could not be saved. The previous file was kept.");
  EXPECT_EQ(read_back(target()), "old");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"usage.csv"});
}

TEST(PreferencesImport, ReadsSmallRegularUtf8FilesOnly) {
  tallyvane::testing::TempDir dir;
  write_bytes(dir / "exact.json", std::string(65'536, ' '));
  write_bytes(dir / "over.json", std::string(65'537, ' '));
  write_bytes(dir / "empty.json", "");
  write_bytes(dir / "bom.json", "\xEF\xBB\xBF{}");
  // The length of 6 is needed because the text holds NUL bytes: FF FE, then "{" and "}" as two
  // bytes each. Without it the string would end after the first brace.
  write_bytes(dir / "utf16.json", std::string("\xFF\xFE{\0}\0", 6));
  write_bytes(dir / "plain.json", R"({"theme":"dark"})");
  fs::create_directory(dir / "folder.json");
  fs::create_symlink(dir / "folder.json", dir / "link-to-folder.json");
  fs::create_symlink(dir / "plain.json", dir / "link-to-file.json");
  fs::create_symlink(dir / "gone.json", dir / "dangling.json");
  // Nothing writes to this pipe, so an ordinary blocking open for reading would hang the test. The
  // file type has to be checked before opening.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);

  // Links are judged by what they lead to: one to a file is read, one to a folder is refused like
  // the folder itself, and a dangling one gives the same error as a missing file.
  struct Case {
    const char* what;
    std::optional<fs::path> chosen;
    std::expected<std::string, std::string> result;
  } cases[] = {
      {"64 KiB exactly", dir / "exact.json", std::string(65'536, ' ')},
      {"one byte more", dir / "over.json", std::unexpected("Choose a JSON file up to 64 KiB.")},
      {"empty", dir / "empty.json", std::string()},
      {"a UTF-8 byte-order mark stays", dir / "bom.json", std::string("\xEF\xBB\xBF{}")},
      {"UTF-16", dir / "utf16.json", std::unexpected("The preferences file is not UTF-8 JSON.")},
      {"a link to a file", dir / "link-to-file.json", std::string(R"({"theme":"dark"})")},
      {"a folder", dir / "folder.json", std::unexpected("Choose a regular JSON file.")},
      {"a link to a folder", dir / "link-to-folder.json", std::unexpected("Choose a regular JSON file.")},
      {"a pipe (never opened)", dir / "pipe.json", std::unexpected("Choose a regular JSON file.")},
      {"a dangling link", dir / "dangling.json", std::unexpected("The preferences file could not be checked.")},
      {"nothing there", dir / "none.json", std::unexpected("The preferences file could not be checked.")},
      {"no local path", std::nullopt, std::unexpected("Choose a local preferences file.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing the whole std::expected covers both outcomes: equal texts on success, equal
    // messages on failure, and never a match between the two.
    EXPECT_EQ(read_preferences_file(c.chosen), c.result);
  }
}

TEST(SupportExportKind, ReadsTheTwoNamesInBothForms) {
  using nlohmann::json;
  EXPECT_EQ(parse_support_export_kind(json("preferences")).value(), "preferences");
  EXPECT_EQ(parse_support_export_kind(json::parse(R"({"diagnostics":null})")).value(), "diagnostics");
  // Refused here are an unknown name, a known name in another case, an object whose value is not
  // null, an object with two keys, and JSON that is neither string nor object.
  for (const char* text : {R"("usage")", R"("Preferences")", R"({"preferences":1})", R"({"a":null,"b":null})", "null", "3"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_support_export_kind(json::parse(text)));
  }
}

// The commands with the dialog answered by the fake shell and real files behind it.
class ExportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests dereference shell.window("quick"), so it must exist first. When this fails,
    // GoogleTest skips the test body.
    ASSERT_TRUE(shell.create_web_window({.label = "quick", .title = "Tallyvane"}));
    shell.window("quick")->show();
    // The dialog is up: the panel must be kept open.
    shell.on_file_dialog = [this] { flag_during_dialog = modal.load(); };
  }

  ExportContext context() {
    // Text record 0 is English, hence the English titles expected below. The clock and the offset
    // are callbacks that read the fixture's fields when called.
    return {shell, modal, [] () -> const LocalizedTexts& { return localized_texts(0); }, "quick",
            [this] { return now_ms; }, [this](std::int64_t) { return offset_seconds; }};
  }

  testing::FakeShell shell;
  std::atomic<std::uint8_t> modal{0};
  // A copy of modal taken while the dialog is open; afterwards modal itself is back at 0 and could
  // no longer show that it had been set.
  std::uint8_t flag_during_dialog = 0;
  std::int64_t now_ms = 1'797'723'000'000;  // 2026-12-19 23:30 UTC
  std::int32_t offset_seconds = 3600;        // already 20 December where the user is
  tallyvane::testing::TempDir dir;
};

TEST_F(ExportCommands, SaveAsksWhereThenWritesAndGivesTheFocusBack) {
  shell.chosen_file = platform::ChosenFile{dir / "mine.json"};
  ASSERT_EQ(save_support_export(context(), "preferences", "{}"), true);
  ASSERT_EQ(shell.file_dialogs.size(), 1u);
  // Refers into file_dialogs, so it is used up before the second save adds an entry; the later
  // checks call back() afresh.
  const auto& request = shell.file_dialogs[0];
  EXPECT_EQ(request.mode, platform::FileDialogMode::save);
  EXPECT_EQ(request.parent_label, "quick");
  EXPECT_EQ(request.title, "Export Tallyvane preferences");
  // The date is the local one: 23:30 UTC plus 3600 seconds is 00:30 on the 20th. A UTC date would
  // give 2026-12-19.
  EXPECT_EQ(request.default_name, "Tallyvane-preferences-2026-12-20.json");
  EXPECT_EQ(request.filter_name, "Tallyvane export");
  EXPECT_EQ(request.filter_extension, "json");
  EXPECT_EQ(flag_during_dialog, 1);
  EXPECT_EQ(modal.load(), 0);
  EXPECT_EQ(shell.window("quick")->focus_calls, 1);
  EXPECT_EQ(read_back(dir / "mine.json"), "{}");

  ASSERT_EQ(save_usage_export(context(), "csv", "a\n"), true);
  EXPECT_EQ(shell.file_dialogs.back().title, "Export Tallyvane usage");
  EXPECT_EQ(shell.file_dialogs.back().default_name, "Tallyvane-usage-2026-12-20.csv");
}

TEST_F(ExportCommands, CancellingCreatesNothing) {
  // An empty chosen_file means the user cancelled. That differs from a ChosenFile without a path,
  // which is a choice that has no local file.
  shell.chosen_file.reset();
  // Cancelling is no error: a save answers true when written, false when cancelled and a message
  // when it failed.
  EXPECT_EQ(save_usage_export(context(), "json", "{}"), false);
  EXPECT_EQ(open_preferences_import(context()).value(), std::nullopt);
  EXPECT_TRUE(listing(dir.path()).empty());
  EXPECT_EQ(shell.file_dialogs.back().title, "Import Tallyvane preferences");
  EXPECT_EQ(shell.file_dialogs.back().filter_name, "Preferences JSON");
  EXPECT_EQ(modal.load(), 0);
}

TEST_F(ExportCommands, LimitsAreCheckedBeforeAnyDialog) {
  shell.chosen_file = platform::ChosenFile{dir / "big.json"};
  // Exactly the limit is still accepted; the cases below add one byte to it.
  EXPECT_EQ(save_usage_export(context(), "json", std::string(k_max_usage_export_bytes, 'x')), true);
  EXPECT_EQ(fs::file_size(dir / "big.json"), k_max_usage_export_bytes);
  EXPECT_EQ(save_support_export(context(), "diagnostics", std::string(k_max_support_export_bytes, 'x')), true);
  const std::size_t dialogs = shell.file_dialogs.size();

  // The commands run while this array is being built, so the dialog count has to be taken before
  // it; the loop only looks at the results. chosen_file is still set, so a dialog opened by
  // mistake would be answered with a usable path.
  struct Case {
    const char* what;
    std::expected<bool, std::string> result;
    const char* error;
  } cases[] = {
      {"usage one byte over", save_usage_export(context(), "json", std::string(k_max_usage_export_bytes + 1, 'x')),
       "The export format or size is invalid."},
      {"upper-case format", save_usage_export(context(), "JSON", "{}"), "The export format or size is invalid."},
      {"another format", save_usage_export(context(), "xlsx", "{}"), "The export format or size is invalid."},
      {"support one byte over", save_support_export(context(), "preferences", std::string(k_max_support_export_bytes + 1, 'x')),
       "The support export exceeds 64 KiB."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error(), c.error);
  }
  EXPECT_EQ(shell.file_dialogs.size(), dialogs);
}

TEST_F(ExportCommands, ImportReturnsTheChosenFilesText) {
  write_bytes(dir / "prefs.json", R"({"language":"de"})");
  shell.chosen_file = platform::ChosenFile{dir / "prefs.json"};
  EXPECT_EQ(open_preferences_import(context()).value(), std::optional<std::string>(R"({"language":"de"})"));
  // A choice without a local path is an error, whereas a cancelled import gives an empty optional.
  shell.chosen_file = platform::ChosenFile{std::nullopt};
  EXPECT_EQ(open_preferences_import(context()).error(), "Choose a local preferences file.");
}

}  // namespace
}  // namespace tallyvane::desktop
