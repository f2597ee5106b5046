/*
 * Reads an access token out of Cursor's state database and checks either the token or the exact
 * message given instead. The tests build real SQLite databases in temporary folders, call the
 * reader on the folder and compare its result as one line of text. Several keep a second
 * connection open, with a transaction or a write-ahead log pending, to show which value is seen
 * meanwhile. File records taken before and after the read show that it changes nothing, so they
 * must be taken after the setup's last write. The rule for a token's text is also tested without a
 * database.
 */
#include "providers/cursor_sign_in.hpp"

#include <gtest/gtest.h>

#include "providers/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "util/held_database.hpp"

namespace tallyvane::providers {
namespace {

using testing::FileRecord;
using testing::JournalMode;
using testing::make_cursor_database;
using testing::TempDir;
using testing::TestDatabase;

// The messages are compared in full, so new wording in the reader has to be repeated here.
constexpr std::string_view k_not_signed_in = "Sign in to Cursor on this device, then try again.";
constexpr std::string_view k_unsupported =
    "Cursor returned an unsupported sign-in. Sign in again in Cursor or connect an account access token.";
constexpr std::string_view k_malformed = "Cursor's encrypted sign-in is malformed. Sign in again in Cursor.";
constexpr std::string_view k_protected_unsupported =
    "Cursor's encrypted sign-in is not supported on this system. Connect an account access token instead.";

// Puts success and failure into one string, so a single comparison covers both and a failed test
// prints the message. The prefix keeps a token apart from an error with the same text.
std::string outcome(const std::expected<std::string, std::string>& result) {
  return result ? "token:" + *result : "error:" + result.error();
}
std::string token(std::string_view text) { return "token:" + std::string(text); }
std::string error(std::string_view text) { return "error:" + std::string(text); }

TEST(CursorSignIn, ReadsTheStoredValueInEachForm) {
  struct Case {
    std::string stored;
    std::string expected;
  };
  // Outer white space is trimmed and a JSON string literal is decoded before the token is judged;
  // what is then blank counts as not signed in. A value of 65,535 bytes is still read and refused
  // as a token, while one of 65,536 is treated as if there were no row. After the v1 prefix the
  // rest must be valid base64: "YWJj" passes and gets the message for protected sign-ins, "YWJ"
  // lacks a fourth character and is malformed.
  const Case cases[] = {
      {"plain.token-1", token("plain.token-1")},
      {"  padded-token \n", token("padded-token")},
      {"\"json-literal\"", token("json-literal")},
      {" \"a\\u0062c\" ", token("abc")},
      {"t\xC3\xB6k\xC3\xA9n", token("t\xC3\xB6k\xC3\xA9n")},
      {"", error(k_not_signed_in)},
      {" \t\n", error(k_not_signed_in)},
      {"\"\"", error(k_not_signed_in)},
      {"\"  \"", error(k_not_signed_in)},
      {std::string(65'535, 'a'), error(k_unsupported)},
      {std::string(65'536, 'a'), error(k_not_signed_in)},
      {"tab\tinside", error(k_unsupported)},
      {"\"blank inside\"", error(k_unsupported)},
      {"cursor-safe-storage:v1:" + util::base64_encode("sealed bytes"), error(k_protected_unsupported)},
      {"cursor-safe-storage:v1:not*base64", error(k_malformed)},
      {"cursor-safe-storage:v1:YWJj", error(k_protected_unsupported)},
      {"cursor-safe-storage:v1:YWJ", error(k_malformed)},
      {"cursor-safe-storage:v2:YWJj", error(k_unsupported)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.substr(0, 60));
    // Each case needs its own home, because creating the table a second time in the same database
    // would throw.
    TempDir home;
    make_cursor_database(home.path(), c.stored);
    EXPECT_EQ(outcome(read_cursor_sign_in(home.path())), c.expected);
  }
}

TEST(CursorSignIn, AsksForASignInWhenThereIsNoUsableRow) {
  TempDir dir;
  EXPECT_EQ(outcome(read_cursor_sign_in(dir / "missing")), error(k_not_signed_in));

  // The helper still stores an unrelated row, so the table is there but the token's key is not.
  make_cursor_database(dir / "no-row", std::nullopt);
  EXPECT_EQ(outcome(read_cursor_sign_in(dir / "no-row")), error(k_not_signed_in));

  // The unnamed connection closes at the end of this statement, before the read below.
  TestDatabase(dir / "no-table/User/globalStorage/state.vscdb").exec("CREATE TABLE other (key TEXT)");
  EXPECT_EQ(outcome(read_cursor_sign_in(dir / "no-table")), error(k_not_signed_in));

  {
    TestDatabase blob(make_cursor_database(dir / "blob", std::nullopt));
    // The bytes would make a valid token; only their storage as a blob gets them refused. The
    // value column is declared BLOB, so SQLite keeps text and blobs as they were bound.
    blob.put("cursorAuth/accessToken", "token-as-blob", /*as_blob=*/true);
  }
  EXPECT_EQ(outcome(read_cursor_sign_in(dir / "blob")), error(k_not_signed_in));

  TestDatabase(make_cursor_database(dir / "null", std::nullopt))
      .exec("INSERT INTO ItemTable VALUES ('cursorAuth/accessToken', NULL)");
  EXPECT_EQ(outcome(read_cursor_sign_in(dir / "null")), error(k_not_signed_in));

  // These bytes are no SQLite database, yet the answer is the same as for a missing row, not the
  // message for a database that could not be opened.
  testing::write_file(dir / "garbage/User/globalStorage/state.vscdb", std::string(4096, 'x'));
  EXPECT_EQ(outcome(read_cursor_sign_in(dir / "garbage")), error(k_not_signed_in));
}

TEST(CursorSignIn, ReportsADatabaseThatCannotBeOpened) {
  TempDir dir;
  // A folder stands where the file should be, so the path exists but cannot be opened as a
  // database.
  std::filesystem::create_directories(dir / "User/globalStorage/state.vscdb");
  EXPECT_EQ(outcome(read_cursor_sign_in(dir.path())),
            error("Cursor's local sign-in could not be opened. Close and reopen Cursor, then try again."));
}

TEST(CursorSignIn, ReadsACheckpointedWalDatabaseWithoutCreatingSideFiles) {
  TempDir dir;
  // The helper's connection is closed on return. Closing the last connection moves the log into
  // the main file and deletes it, but the file stays marked as WAL, and an ordinary connection
  // would create the side files again on its first read.
  const auto database = make_cursor_database(dir.path(), "wal-token", JournalMode::wal);
  ASSERT_FALSE(std::filesystem::exists(database.string() + "-wal"));
  const FileRecord before = FileRecord::of(database);

  EXPECT_EQ(outcome(read_cursor_sign_in(dir.path())), token("wal-token"));

  before.expect_unchanged(database);
  EXPECT_FALSE(std::filesystem::exists(database.string() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(database.string() + "-shm"));
  EXPECT_FALSE(std::filesystem::exists(database.string() + "-journal"));
}

TEST(CursorSignIn, ReadsTheCommittedTokenWhileCursorWritesItsWalDatabase) {
  TempDir dir;
  const auto database = make_cursor_database(dir.path(), "committed", JournalMode::wal);
  // This connection stays open to the end of the test, which keeps the log file in place;
  // FileRecord::of would throw without it.
  TestDatabase cursor(database);
  cursor.exec("BEGIN IMMEDIATE");
  cursor.put("cursorAuth/accessToken", "not-yet-committed");
  const FileRecord main_before = FileRecord::of(database);
  const FileRecord log_before = FileRecord::of(database.string() + "-wal");

  EXPECT_EQ(outcome(read_cursor_sign_in(dir.path())), token("committed"));

  main_before.expect_unchanged(database);
  log_before.expect_unchanged(database.string() + "-wal");
  // The commit makes the new value visible, so the second read also shows that the first result
  // was not kept.
  cursor.exec("COMMIT");
  EXPECT_EQ(outcome(read_cursor_sign_in(dir.path())), token("not-yet-committed"));
}

TEST(CursorSignIn, ReadsTheStateCursorHoldsOpenAndChangesNothingOfIt) {
  TempDir dir;
  const auto folder = dir / "User/globalStorage";
  testing::HeldDatabase cursor(folder / "state.vscdb");
  // The UNIQUE ON CONFLICT REPLACE rule lets the second insert take the place of the first, so one
  // row with "latest-token" remains.
  cursor.exec("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)");
  cursor.exec("INSERT INTO ItemTable VALUES ('cursorAuth/accessToken', 'first-token')");
  cursor.exec("INSERT INTO ItemTable VALUES ('cursorAuth/accessToken', 'latest-token')");
  const testing::FolderRecord before = testing::FolderRecord::of(folder);
  EXPECT_EQ(outcome(read_cursor_sign_in(dir.path())), token("latest-token"));
  before.expect_unchanged(folder);

  cursor.exec("BEGIN IMMEDIATE");
  cursor.exec("INSERT INTO ItemTable VALUES ('cursorAuth/accessToken', 'not-yet-committed')");
  // A fresh record is needed, since the transaction itself may have changed the folder after the
  // first one.
  const testing::FolderRecord writing = testing::FolderRecord::of(folder);
  EXPECT_EQ(outcome(read_cursor_sign_in(dir.path())), token("latest-token"));
  writing.expect_unchanged(folder);
}

TEST(CursorSignIn, FollowsALinkedDatabaseToItsWriteAheadLog) {
  TempDir dir;
  const auto database = make_cursor_database(dir / "real", "checkpointed", JournalMode::wal);
  TestDatabase cursor(database);
  // Outside a transaction the put commits at once, but only into the log. The main file still
  // holds "checkpointed", which a read that missed the log would return.
  cursor.put("cursorAuth/accessToken", "only-in-the-log");
  // The file only serves to create the folders above it, which must exist before the link is made.
  testing::write_file(dir / "linked/User/globalStorage/.keep", "");
  std::filesystem::create_symlink(database, dir / "linked/User/globalStorage/state.vscdb");

  EXPECT_EQ(outcome(read_cursor_sign_in(dir / "linked")), token("only-in-the-log"));
  // The log belongs beside the real file; side files next to the link would mean that the link was
  // not followed.
  EXPECT_FALSE(std::filesystem::exists(dir / "linked/User/globalStorage/state.vscdb-wal"));
  EXPECT_FALSE(std::filesystem::exists(dir / "linked/User/globalStorage/state.vscdb-shm"));
}

TEST(CursorSignIn, GivesUpOnADatabaseLockedPastTheBusyTimeout) {
  TempDir dir;
  const auto database = make_cursor_database(dir.path(), "locked-token");
  TestDatabase cursor(database);
  // With a rollback journal, an exclusive transaction keeps other connections from reading at all,
  // unlike the WAL tests above, where the committed value stays readable.
  cursor.exec("BEGIN EXCLUSIVE");
  cursor.put("cursorAuth/accessToken", "changing");
  const FileRecord before = FileRecord::of(database);

  EXPECT_EQ(outcome(read_cursor_sign_in(dir.path())), error(k_not_signed_in));

  before.expect_unchanged(database);
  // The rollback drops "changing" and frees the lock, so the same call now succeeds with the
  // original token.
  cursor.exec("ROLLBACK");
  EXPECT_EQ(outcome(read_cursor_sign_in(dir.path())), token("locked-token"));
}

TEST(CursorSignIn, OpensTheDatabaseNamedByAFolderWithUriCharacters) {
  TempDir dir;
  // Unescaped, "?" would start SQLite's URI parameters and "#" a fragment.
  const auto folder = dir / "Cursor?mode=rwc&x=1#frag %41";
  // The "%41" in the folder's name would be decoded to "A" if the percent sign were not escaped as
  // well.
  const auto database = make_cursor_database(folder, "odd-folder-token");
  const FileRecord before = FileRecord::of(database);
  EXPECT_EQ(outcome(read_cursor_sign_in(folder)), token("odd-folder-token"));
  before.expect_unchanged(database);
  // A path cut at the "?" would end in "Cursor", and mode=rwc would let SQLite create that file.
  EXPECT_FALSE(std::filesystem::exists(dir / "Cursor"));
}

TEST(CursorToken, AcceptsVisibleTextOfUpToSixteenKilobytes) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // A token has 1 to 16,384 bytes without blanks or control characters, DEL included; bytes beyond
  // ASCII are allowed. The storage prefix is refused only with its colon. Empty text is
  // unsupported here, whereas the reader above reports an empty stored value as not signed in.
  const Case cases[] = {
      {"a", true},
      {std::string(16'384, 'a'), true},
      {std::string(16'385, 'a'), false},
      {"", false},
      {"with space", false},
      {"del\x7f", false},
      {"ctl\x01", false},
      {"\xE2\x82\xAC-euro", true},
      {"cursor-safe-storage:", false},
      {"cursor-safe-storage", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(outcome(check_cursor_token(c.text)), c.accepted ? token(c.text) : error(k_unsupported));
  }
}

}  // namespace
}  // namespace tallyvane::providers
