/*
 * Finds temporary files in one folder by the process id in their names and unlinks the abandoned
 * ones. Each listed name is parsed, then its stem goes to the caller's predicate, and only a match
 * is examined on disk. The facts gathered there go to is_left_over, which makes no system calls of
 * its own.
 */
#include "util/left_over_temp_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "util/folder_listing.hpp"

namespace tallyvane::util {
namespace {

constexpr std::string_view k_marker = ".tmp-";

// Signal 0 delivers nothing and only tests for the process; EPERM means it exists but may not be
// signalled by this user.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::chrono::system_clock::duration age_of(const struct stat& info) {
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  return std::chrono::system_clock::now() - modified;
}

}  // namespace

std::optional<TempFileName> parse_temp_file_name(std::string_view file_name) {
  // The last marker counts: "a.tmp-1.tmp-22" gives the stem "a.tmp-1" and the writer 22.
  const auto marker = file_name.rfind(k_marker);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  const std::string_view digits = file_name.substr(marker + k_marker.size());
  // Ten digits are enough for the largest accepted id, 2147483647, and fit a long long, so the
  // conversion below cannot overflow.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  long long pid = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Id 0 would make kill() address the caller's own process group and so look alive.
  if (pid <= 0 || pid > 0x7fffffff) return std::nullopt;
  return TempFileName{std::string(file_name.substr(0, marker)), static_cast<pid_t>(pid)};
}

bool is_left_over(const TempFileFacts& facts) {
  return !facts.writer_alive || facts.writer == facts.self || facts.age > k_left_over_temp_age;
}

std::size_t remove_left_over_temp_files(const std::filesystem::path& folder,
                                        const std::function<bool(std::string_view stem)>& is_our_stem,
                                        std::size_t max_entries) {
  auto listing = FolderListing::open(folder, FinalLink::refuse);
  if (!listing) return 0;
  std::size_t removed = 0;
  // Skipped entries count towards the limit too.
  for (std::size_t listed = 0; listed < max_entries; ++listed) {
    auto entry = listing->next();
    if (!entry) break;
    if (!*entry || (*entry)->kind != EntryKind::regular_file) continue;
    auto name = parse_temp_file_name((*entry)->name);
    if (!name || !is_our_stem(name->stem)) continue;
    const std::filesystem::path path = folder / (*entry)->name;
    struct stat info {};
    // lstat does not follow a link, so the entry itself is judged, as it is now rather than when
    // it was listed.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    const TempFileFacts facts{name->writer, ::getpid(), process_alive(name->writer), age_of(info)};
    if (is_left_over(facts) && ::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace tallyvane::util
