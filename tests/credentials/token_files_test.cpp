/*
 * Checks how sealed credentials are laid out, written, read and removed on disk. A write seals the
 * text, wraps it in a tagged blob, and puts it in a temporary sibling that is renamed over the
 * real file; a read checks size and blob before it asks the protection to open anything. The tests
 * count the fake's calls to prove that order, and provoke failures through the fake, through
 * folders placed where files belong, and through a process-wide file size limit.
 */
#include "credentials/token_files.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "credentials/store_fixture.hpp"
#include "credentials/messages.hpp"
#include "util/file_io.hpp"

namespace tallyvane::credentials {
namespace {

namespace msg = messages;
namespace fs = std::filesystem;

constexpr CredentialKind k_token = CredentialKind::account_token;

// Writes raw bytes with no sealing and creates the parent folders, so `put(path / "inside", ...)`
// turns `path` itself into a non-empty folder. The stream is a temporary, so the file is closed
// when the statement ends.
void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string contents(const fs::path& path) { return util::read_file_capped(path, 1 << 20).value(); }

// The mask drops the file type bits and keeps the permissions.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

class TokenFiles : public testing::StoreTest {
 protected:
  // A blob whose sealed part the fake opens to `plain`.
  std::string sealed_blob(std::string_view plain) { return build_token_blob(fake->protect(plain).value()); }

  // Throws when the store has no data folder, so tests of that case call `token_file_path`
  // directly.
  fs::path path_of(std::string_view name) { return token_file_path(store, name).value(); }
};

TEST_F(TokenFiles, PathsLiveInTheApplicationsTokenFolder) {
  EXPECT_EQ(path_of("external-openrouter"), dir / "app.tallyvane.desktop" / "account-tokens-v1" / "external-openrouter.bin");
  // The sibling swaps the extension, codex.bin to codex.tmp, and stays in the same folder.
  EXPECT_EQ(token_temp_path(path_of("codex")), dir / "app.tallyvane.desktop" / "account-tokens-v1" / "codex.tmp");

  store.local_data_folder = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(token_file_path(store, "codex").error(), msg::k_storage_unavailable);
}

TEST_F(TokenFiles, ChecksTheBlobBeforeAskingForProtection) {
  const std::string valid = sealed_blob("plain");
  std::string wrong_version = valid;
  // Index 8 is the first byte after the eight-letter tag and holds the version.
  wrong_version[8] = 2;
  std::string changed_byte = valid;
  // The last byte belongs to the sealed part. The change is caught without a protection call, so
  // the blob itself carries what is needed to notice it.
  changed_byte.back() ^= 1;
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // plain text, or the message
    bool protection_called;
  };
  // A beginning of the tag, such as "T" or "TV-DPAP", counts as a cut-off blob and is refused at
  // once. "abcde" cannot be one, so it goes to the protection whole, and the fake refuses it for
  // lack of its marker. The header is 41 bytes long, so cutting there leaves nothing sealed.
  const std::vector<Case> cases = {
      {"empty", "", std::string(msg::k_token_invalid), false},
      {"one byte of the tag", "T", std::string(msg::k_token_invalid), false},
      {"seven bytes of the tag", "TV-DPAP", std::string(msg::k_token_invalid), false},
      {"short data that is not the tag", "abcde", std::string(msg::k_protection_failed), true},
      {"the tag alone", "TV-DPAPI", std::string(msg::k_token_invalid), false},
      {"a header without sealed bytes", valid.substr(0, 41), std::string(msg::k_token_invalid), false},
      {"version 2", wrong_version, std::string(msg::k_token_invalid), false},
      {"a changed sealed byte", changed_byte, std::string(msg::k_token_invalid), false},
      {"a valid blob", valid, "plain", true},
      {"untagged sealed data is opened whole", fake->protect("older").value(), "older", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Building the cases already sealed some text, and earlier cases may have opened some, so the
    // count starts afresh.
    fake->calls = 0;
    auto opened = unprotect_token_blob(*fake, c.bytes, k_token);
    EXPECT_EQ(opened ? *opened : opened.error(), c.expected);
    EXPECT_EQ(fake->calls > 0, c.protection_called);
  }
}

// A keyring that is missing or locked is named as such where a credential is to be saved, and
// every message speaks of the kind of credential it is about.
TEST_F(TokenFiles, SaysWhatIsMissingInTheWordsOfTheCredential) {
  using platform::ProtectionError;
  constexpr CredentialKind k_key = CredentialKind::provider_key;
  // A missing keyring is named when saving or checking readiness; a read gives the general
  // protection message for either error.
  struct Case {
    ProtectionError error;
    CredentialKind kind;
    std::string_view saving;   // the write's and the readiness check's message
    std::string_view opening;  // the read's
  } cases[] = {
      {ProtectionError::unavailable, k_token, msg::k_no_keyring_for_tokens, msg::k_protection_failed},
      {ProtectionError::unavailable, k_key, msg::k_no_keyring_for_keys, msg::k_key_protection_failed},
      {ProtectionError::failed, k_token, msg::k_protection_failed, msg::k_protection_failed},
      {ProtectionError::failed, k_key, msg::k_key_protection_failed, msg::k_key_protection_failed},
  };
  const auto path = path_of("external-openrouter");
  // There must be a good file first, or the reads below would stop at "nothing saved" and never
  // reach the protection.
  ASSERT_TRUE(write_token_file(store, path, "saved", k_key));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.saving));
    // Stays set in the fake for the write, the readiness check and the read.
    fake->failure = c.error;
    EXPECT_EQ(write_token_file(store, path, "new", c.kind).error(), c.saving);
    EXPECT_EQ(check_can_save(store, c.kind).error(), c.saving);
    EXPECT_EQ(read_token_file(store, path, c.kind).error(), c.opening);
  }
  fake->failure.reset();
  EXPECT_TRUE(check_can_save(store, k_key));
  // The failed writes of "new" have not replaced the saved text.
  EXPECT_EQ(read_token_file(store, path, k_key).value(), "saved");
}

TEST_F(TokenFiles, ReadsAtMost65536Bytes) {
  const auto path = path_of("codex");
  // A valid blob of exactly 65,536 bytes: 41 header bytes, the fake's 7-byte marker, the rest.
  put(path, sealed_blob(std::string(65536 - 41 - 7, 'x')));
  // Confirms the sum: 65,488 plain bytes keep their length when scrambled, and 7 marker and 41
  // header bytes bring them to 65,536.
  ASSERT_EQ(fs::file_size(path), 65536u);
  EXPECT_EQ(read_token_file(store, path, k_token).value(), std::string(65536 - 48, 'x'));

  // One plain byte more gives a file of 65,537 bytes.
  put(path, sealed_blob(std::string(65536 - 48 + 1, 'x')));
  // Sealing the blob counted as a call; from zero, the check below shows that the size is refused
  // before anything is opened.
  fake->calls = 0;
  EXPECT_EQ(read_token_file(store, path, k_token).error(), msg::k_token_invalid);
  EXPECT_EQ(fake->calls, 0);
}

TEST_F(TokenFiles, ReportsMissingAndUnreadableFiles) {
  EXPECT_EQ(read_token_file(store, path_of("codex"), k_token).error(), msg::k_no_saved_token);
  // Puts a folder at the file's path: something is there but cannot be read, which is reported
  // differently from a missing file.
  fs::create_directories(path_of("cursor"));
  EXPECT_EQ(read_token_file(store, path_of("cursor"), k_token).error(), msg::k_token_unreadable);
}

TEST_F(TokenFiles, WritesPrivateFilesThroughATemporarySibling) {
  const auto path = path_of("codex");
  ASSERT_TRUE(write_token_file(store, path, "first", k_token));
  // The second write must replace an existing file, not just create one.
  ASSERT_TRUE(write_token_file(store, path, "second", k_token));
  EXPECT_EQ(read_token_file(store, path, k_token).value(), "second");
  // Owner-only rights on both the folder and the file.
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_FALSE(fs::exists(token_temp_path(path)));
}

TEST_F(TokenFiles, FailedWritesLeaveThePreviousFile) {
  const auto path = path_of("codex");
  ASSERT_TRUE(write_token_file(store, path, "old", k_token));
  // Keeps the sealed bytes, so the comparison at the end covers the whole file and not just the
  // text it opens to.
  const std::string old_bytes = contents(path);

  fake->failure = platform::ProtectionError::failed;
  EXPECT_EQ(write_token_file(store, path, "new", k_token).error(), msg::k_protection_failed);
  fake->failure.reset();

  // A file size limit makes the write of the temporary sibling fail half-way.
  struct sigaction ignore {};
  // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write return an error that the code can handle.
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous_action {};
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous_action), 0);
  struct rlimit previous_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
  // Lowers just the soft limit; the hard one stays, so the old value can be restored without
  // privileges.
  struct rlimit small = previous_limit;
  // Sixteen bytes is less than the 41-byte header, so no blob fits.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = write_token_file(store, path, "new", k_token);
  ::setrlimit(RLIMIT_FSIZE, &previous_limit);
  ::sigaction(SIGXFSZ, &previous_action, nullptr);
  // Asserted only now, after limit and signal action are restored: a failing ASSERT leaves the
  // test at once and would otherwise pass both on to later tests in the process.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), msg::k_token_not_saved);

  EXPECT_EQ(contents(path), old_bytes);
  EXPECT_FALSE(fs::exists(token_temp_path(path)));
}

TEST_F(TokenFiles, FailedRenameLeavesNoTemporarySibling) {
  const auto path = path_of("codex");
  put(path / "inside", "kept");  // a folder in the file's place cannot be replaced
  // The sibling can be written here; it is the rename onto a non-empty folder that fails, and the
  // sibling must then be cleaned up.
  EXPECT_EQ(write_token_file(store, path, "new", k_token).error(), msg::k_token_not_saved);
  EXPECT_FALSE(fs::exists(token_temp_path(path)));
  EXPECT_EQ(contents(path / "inside"), "kept");
}

TEST_F(TokenFiles, ReportsFoldersThatCannotBeCreated) {
  // A plain file with the folder's name stops the folders from being created.
  put(dir / "app.tallyvane.desktop", "a file where the folder belongs");
  EXPECT_EQ(write_token_file(store, path_of("codex"), "x", k_token).error(), msg::k_storage_not_created);
  // A bare file name has no parent folder to create, which gives a different message.
  EXPECT_EQ(write_token_file(store, "codex.bin", "x", k_token).error(), msg::k_storage_unavailable);
}

TEST_F(TokenFiles, RemovesTheSiblingFirstAndCountsAbsentFilesAsRemoved) {
  const auto path = path_of("codex");
  // Neither file nor folder exists yet, and that still counts as removed.
  EXPECT_TRUE(remove_token_files(path));

  put(path, "file");
  put(token_temp_path(path), "left by an interrupted write");
  EXPECT_TRUE(remove_token_files(path));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(token_temp_path(path)));

  // A sibling that cannot be deleted stops the removal before the file is tried.
  put(path, "file");
  // Makes the sibling a non-empty folder, which a plain file removal cannot delete.
  put(token_temp_path(path) / "inside", "x");
  EXPECT_EQ(remove_token_files(path).error(), msg::k_token_not_removed);
  // The file is still there, so a failed removal can be tried again in full.
  EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace tallyvane::credentials
