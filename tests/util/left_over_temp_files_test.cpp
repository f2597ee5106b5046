/*
 * Checks how abandoned temporary files are recognised and removed. A name is first split into a
 * stem and the id of the process that wrote it, then a few facts about that process and the file's
 * age decide whether the write is abandoned. The folder cases run the whole sweep on real files
 * with real process ids, where the caller's function says which stems belong to the program.
 */
#include "util/left_over_temp_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/process_checks.hpp"

namespace tallyvane::util {
namespace {

TEST(TempFileName, ReadsTheStemAndTheWritersId) {
  struct Case {
    std::string_view name;
    // Empty where the name must be refused. The stem runs up to the last ".tmp-", so
    // "a.tmp-1.tmp-2" gives "a.tmp-1" and 2.
    std::optional<std::pair<std::string_view, pid_t>> parsed;
  } cases[] = {
      {"usage-cooldowns-v2.tmp-4242", std::pair{"usage-cooldowns-v2", 4242}},
      {"app.tallyvane.desktop.tmp-7", std::pair{"app.tallyvane.desktop", 7}},
      {"a.tmp-1.tmp-2", std::pair{"a.tmp-1", 2}},
      {".tmp-12", std::nullopt},                     // no stem
      {"cache.tmp-", std::nullopt},                  // no id
      {"cache.tmp-12a", std::nullopt},               // not digits
      {"cache.tmp-+12", std::nullopt},               // a sign is not a digit
      {"cache.tmp-0", std::nullopt},                 // no process has id 0
      {"cache.tmp-99999999999", std::nullopt},       // too long for an id
      {"cache.tmp", std::nullopt},                   // the credential store's own temporary name
      {"cache.json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_temp_file_name(c.name);
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->stem, c.parsed->first);
    EXPECT_EQ(parsed->writer, c.parsed->second);
  }
}

TEST(TempFileName, LeftOverUnlessAnotherLiveProcessWritesItNow) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    // Holds the writer's id and this process's id, whether a process with the writer's id is
    // alive, and the age of the file. Equal ids count as left over, so a sweep must not run while
    // this process has such a write of its own under way.
    TempFileFacts facts;
    bool left_over;
  } cases[] = {
      {"its writer has gone", {10, 20, false, 1s}, true},
      {"another live process writes it", {10, 20, true, 1s}, false},
      {"it carries this process's id", {20, 20, true, 1s}, true},
      {"its id was given to another process long after", {10, 20, true, 2h}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_left_over(c.facts), c.left_over);
  }
}

TEST(LeftOverTempFiles, RemovesOnlyOurNamesWhoseWritersHaveGone) {
  testing::TempDir dir;
  const pid_t gone = testing::ended_process_id();
  ASSERT_GT(gone, 0);
  // The parent serves as a live process other than this one.
  const std::string live = std::to_string(::getppid());
  // The stream is a temporary, so the file is written and closed when the statement ends. A later
  // change to its times therefore stays in place.
  auto put = [&](const std::string& name) { std::ofstream(dir / name) << "half a write"; };
  const std::string ours_gone = "app.tallyvane.desktop.tmp-" + std::to_string(gone);
  const std::string ours_self = "app.tallyvane.desktop.tmp-" + std::to_string(::getpid());
  const std::string ours_live = "app.tallyvane.desktop.tmp-" + live;
  const std::string ours_old = "startup-default-v1.tmp-" + live;
  const std::string theirs = "other.desktop.tmp-" + std::to_string(gone);
  for (const auto& name : {ours_gone, ours_self, ours_live, ours_old, theirs}) put(name);
  // A write an hour and a minute ago: whatever process has that id now did not write it.
  const timespec old_time{::time(nullptr) - 3660, 0};
  const timespec times[2] = {old_time, old_time};
  // Sets both access and modification time, 61 minutes back. This has to follow the write, which
  // would set the modification time to now.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / ours_old).c_str(), times, 0), 0);
  // Names of ours that are no files of ours: a link and a folder.
  put("target");
  std::filesystem::create_symlink(dir / "target", dir / ("startup-default-v1.tmp-" + std::to_string(gone)));
  // Uses gone + 1 because a regular file already has the name with the id gone.
  std::filesystem::create_directory(dir / ("app.tallyvane.desktop.tmp-" + std::to_string(gone + 1)));

  const std::size_t removed = remove_left_over_temp_files(dir.path(), [](std::string_view stem) {
    return stem == "app.tallyvane.desktop" || stem == "startup-default-v1";
  });
  // The three are the files of the ended process, of this process and of the parent's id with the
  // old time. The fresh file with the parent's id stays, so age alone separates those two.
  EXPECT_EQ(removed, 3u);
  EXPECT_FALSE(std::filesystem::exists(dir / ours_gone));
  EXPECT_FALSE(std::filesystem::exists(dir / ours_self));
  EXPECT_FALSE(std::filesystem::exists(dir / ours_old));
  EXPECT_TRUE(std::filesystem::exists(dir / ours_live)) << "a write under way";
  EXPECT_TRUE(std::filesystem::exists(dir / theirs)) << "another program's file";
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ("startup-default-v1.tmp-" + std::to_string(gone))));
  EXPECT_TRUE(std::filesystem::is_directory(dir / ("app.tallyvane.desktop.tmp-" + std::to_string(gone + 1))));
  EXPECT_TRUE(std::filesystem::exists(dir / "target"));
}

TEST(LeftOverTempFiles, AMissingFolderIsNothingToDo) {
  testing::TempDir dir;
  // The function accepts any stem, so the zero comes from the missing folder and not from the
  // names.
  EXPECT_EQ(remove_left_over_temp_files(dir / "missing", [](std::string_view) { return true; }), 0u);
}

}  // namespace
}  // namespace tallyvane::util
