#include "history/log_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "history/scan_pool.hpp"
#include "util/unique_fd.hpp"

namespace tallyvane::history {
namespace {

// The heap's top is the oldest candidate: the one the walk drops first when it keeps too many.
bool newer(const LogCandidate& a, const LogCandidate& b) {
  if (a.modified != b.modified) return a.modified > b.modified;
  return a.path.compare(b.path) > 0;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A log met by the walk, in walk order; its time is read afterwards (on several threads when
// there are), since nothing of the walk itself depends on it.
struct MetLog {
  std::string path;
  std::optional<FileTime> modified;  // known already when the listing gave no entry type
  bool unreadable = false;
};

// Lists the folders depth first, in listing order, applying the folder and file bounds exactly
// as it goes: the number of logs met depends on names and entry types only.
class Walker {
 public:
  Walker(const WalkLimits& limits, FoundLogs& found, std::vector<MetLog>& met)
      : m_limits(limits), m_found(found), m_met(met) {}

  void walk(util::UniqueFd folder_fd, const std::string& folder, std::size_t depth) {
    if (m_dirs_opened >= m_limits.max_dirs || depth > m_limits.max_depth) {
      m_found.partial = true;
      return;
    }
    ++m_dirs_opened;
    if (!folder_fd) {
      m_found.partial = true;
      return;
    }
    std::unique_ptr<DIR, DirCloser> listing(::fdopendir(folder_fd.get()));
    if (!listing) {
      m_found.partial = true;
      return;
    }
    int fd = folder_fd.release();  // owned by the listing now
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (entry == nullptr) {
        if (errno != 0) m_found.partial = true;  // the rest of the listing cannot be read
        return;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (!visit(fd, entry->d_type, entry->d_name, folder, depth)) return;
    }
  }

 private:
  // False when the listing of this folder ends.
  bool visit(int fd, unsigned char type, const char* name, const std::string& folder, std::size_t depth) {
    if (type == DT_LNK) return true;
    std::optional<FileTime> modified;
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        m_found.partial = true;
        return true;
      }
      if (S_ISLNK(info.st_mode)) return true;
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
      modified = modification_time_of(info);
    }
    if (type == DT_DIR) {
      util::UniqueFd child(::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      walk(std::move(child), folder + "/" + name, depth + 1);
      return true;
    }
    if (type != DT_REG || !is_log_file_name(name)) return true;  // other files, devices, sockets
    if (m_files_seen >= m_limits.max_files) {
      m_found.partial = true;
      return false;
    }
    ++m_files_seen;
    m_met.push_back(MetLog{folder + "/" + name, modified});
    return true;
  }

  const WalkLimits& m_limits;
  FoundLogs& m_found;
  std::vector<MetLog>& m_met;
  std::size_t m_dirs_opened = 0;
  std::size_t m_files_seen = 0;
};

void read_time(MetLog& log) {
  if (log.modified) return;
  struct stat info {};
  // A log replaced by something else since it was listed is no longer a log.
  if (::fstatat(AT_FDCWD, log.path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    log.unreadable = true;
  } else if (S_ISREG(info.st_mode)) {
    log.modified = modification_time_of(info);
  }
}

}  // namespace

bool is_log_file_name(std::string_view name) {
  if (name.ends_with(".jsonl.zst")) return true;
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jsonl";
}

FoundLogs find_session_logs(const std::vector<std::filesystem::path>& roots, FileTime cutoff,
                            const WalkLimits& limits, ScanPool* pool) {
  FoundLogs found;
  std::vector<MetLog> met;
  Walker walker(limits, found, met);
  for (const std::filesystem::path& root : roots) {
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;  // missing, a file or a link
    found.available = true;
    walker.walk(util::UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), root.native(),
                0);
  }

  if (pool) {
    pool->for_each(met.size(), [&](std::size_t i) { read_time(met[i]); });
  } else {
    for (MetLog& log : met) read_time(log);
  }

  // In walk order, as if each time had been read when its log was met.
  for (MetLog& log : met) {
    if (log.unreadable) {
      found.partial = true;
      continue;
    }
    if (!log.modified || *log.modified < cutoff) continue;
    found.files.push_back(LogCandidate{*log.modified, std::filesystem::path(std::move(log.path))});
    std::push_heap(found.files.begin(), found.files.end(), newer);
    if (found.files.size() > limits.max_kept) {
      std::pop_heap(found.files.begin(), found.files.end(), newer);
      found.files.pop_back();
      found.partial = true;
    }
  }
  std::sort(found.files.begin(), found.files.end(), newer);
  return found;
}

}  // namespace tallyvane::history
