/*
 * Lists the folder through one directory descriptor, keeps the names that look like extract files,
 * reads their sizes and times, then deletes from the oldest on until the count and the byte total
 * both fit. The listing ends before the first file is examined, so the pool's threads work on a
 * vector that no longer grows. The sort starts only after the examination and the removal of
 * unusable entries.
 */
#include "history/extract_prune.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "history/extract_file.hpp"
#include "history/log_file.hpp"
#include "history/scan_pool.hpp"

namespace tallyvane::history {
namespace {

struct Candidate {
  std::string name;
  FileTime modified;
  std::uint64_t size = 0;
  bool usable = false;  // its attributes could be read, and it is neither a folder nor a link
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

void prune_extract_folder(const std::filesystem::path& folder, const PruneLimits& limits, ScanPool* pool) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // On success the listing owns fd and closes it. The fstatat and unlinkat calls below still use
  // fd, so the listing must live until the function returns.
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(fd));
  if (!listing) {
    ::close(fd);
    return;
  }
  std::vector<Candidate> candidates;
  for (std::size_t listed = 0; listed < limits.max_listed;) {
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) break;  // the end, or a listing that cannot be read further
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    ++listed;
    if (is_extract_file_name(name)) candidates.push_back(Candidate{std::string(name), {}, 0, false});
  }
  // Each call touches only candidates[i], so calls for different indexes need no lock.
  auto examine = [&](std::size_t i) {
    Candidate& c = candidates[i];
    struct stat info {};
    if (::fstatat(fd, c.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;  // left alone
    if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) return;
    c = Candidate{std::move(c.name), modification_time_of(info), static_cast<std::uint64_t>(info.st_size), true};
  };
  if (pool) {
    pool->for_each(candidates.size(), examine);
  } else {
    for (std::size_t i = 0; i < candidates.size(); ++i) examine(i);
  }
  std::erase_if(candidates, [](const Candidate& c) { return !c.usable; });

  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.modified < b.modified; });
  std::size_t count = candidates.size();
  std::uint64_t bytes = 0;
  for (const Candidate& c : candidates) bytes += c.size;
  // With 10,002 small files and a limit of 10,000, two successful deletions end the loop. A file
  // that cannot be deleted keeps its share of both totals, and the next oldest is tried instead.
  for (const Candidate& oldest : candidates) {
    if (count <= limits.max_files && bytes <= limits.max_bytes) break;
    if (::unlinkat(fd, oldest.name.c_str(), 0) != 0) continue;
    --count;
    bytes -= std::min(bytes, oldest.size);
  }
}

}  // namespace tallyvane::history
