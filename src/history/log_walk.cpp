#include "history/log_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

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

class Walker {
 public:
  Walker(FileTime cutoff, const WalkLimits& limits, FoundLogs& found)
      : m_cutoff(cutoff), m_limits(limits), m_found(found) {}

  void walk(util::UniqueFd folder_fd, const std::filesystem::path& folder, std::size_t depth) {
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
      if (!visit(fd, entry->d_type, name, folder, depth)) return;
    }
  }

 private:
  // False when the listing of this folder ends.
  bool visit(int fd, unsigned char type, std::string_view name, const std::filesystem::path& folder,
             std::size_t depth) {
    if (type == DT_LNK) return true;
    bool log_name = is_log_file_name(name);
    struct stat info {};
    bool have_info = false;
    if (type == DT_UNKNOWN || (type == DT_REG && log_name)) {
      if (::fstatat(fd, entry_name(name), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        m_found.partial = true;
        return true;
      }
      have_info = true;
      if (S_ISLNK(info.st_mode)) return true;
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      util::UniqueFd child(::openat(fd, entry_name(name), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      walk(std::move(child), folder / name, depth + 1);
      return true;
    }
    if (type != DT_REG || !log_name) return true;  // other files, devices, sockets: not logs
    if (m_files_seen >= m_limits.max_files) {
      m_found.partial = true;
      return false;
    }
    ++m_files_seen;
    if (!have_info && ::fstatat(fd, entry_name(name), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      m_found.partial = true;
      return true;
    }
    FileTime modified = modification_time_of(info);
    if (modified < m_cutoff) return true;
    m_found.files.push_back(LogCandidate{modified, folder / name});
    std::push_heap(m_found.files.begin(), m_found.files.end(), newer);
    if (m_found.files.size() > m_limits.max_kept) {
      std::pop_heap(m_found.files.begin(), m_found.files.end(), newer);
      m_found.files.pop_back();
      m_found.partial = true;
    }
    return true;
  }

  // d_name is NUL-terminated; the view only spares a strlen per use.
  static const char* entry_name(std::string_view name) { return name.data(); }

  FileTime m_cutoff;
  const WalkLimits& m_limits;
  FoundLogs& m_found;
  std::size_t m_dirs_opened = 0;
  std::size_t m_files_seen = 0;
};

}  // namespace

bool is_log_file_name(std::string_view name) {
  if (name.ends_with(".jsonl.zst")) return true;
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jsonl";
}

FoundLogs find_session_logs(const std::vector<std::filesystem::path>& roots, FileTime cutoff,
                            const WalkLimits& limits) {
  FoundLogs found;
  Walker walker(cutoff, limits, found);
  for (const std::filesystem::path& root : roots) {
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;  // missing, a file or a link
    found.available = true;
    walker.walk(util::UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), root, 0);
  }
  std::sort(found.files.begin(), found.files.end(), newer);
  return found;
}

}  // namespace tallyvane::history
