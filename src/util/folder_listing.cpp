/*
 * Opens a folder as a directory stream and hands out one entry per call. The kind comes from the
 * directory record where the file system fills it in, otherwise from a stat of the entry itself.
 */
#include "util/folder_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "util/unique_fd.hpp"

namespace tallyvane::util {
namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISLNK(mode)) return EntryKind::symbolic_link;
  if (S_ISREG(mode)) return EntryKind::regular_file;
  return EntryKind::other;
}

}  // namespace

std::optional<FolderListing> FolderListing::open(const std::filesystem::path& folder, FinalLink link) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
  // This concerns the last path component; links among the parent folders are still followed.
  if (link == FinalLink::refuse) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(folder.c_str(), flags));
  if (!fd) return std::nullopt;
  // fdopendir takes over the descriptor on success alone, so `fd` keeps it until the result is
  // known.
  DIR* listing = ::fdopendir(fd.get());
  if (listing == nullptr) return std::nullopt;
  fd.release();  // the listing owns it now
  return FolderListing(listing);
}

std::optional<std::expected<FolderEntry, EntryUnreadable>> FolderListing::next() {
  while (!m_ended) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end, so
    // it must be zero beforehand to tell them apart.
    errno = 0;
    const dirent* entry = ::readdir(m_listing.get());
    if (entry == nullptr) {
      // Set before errno is examined, so a failure is reported once and later calls return none.
      m_ended = true;
      if (errno != 0) return std::unexpected(EntryUnreadable{});
      return std::nullopt;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;

    FolderEntry found{std::string(name), EntryKind::other};
    switch (entry->d_type) {
      case DT_DIR:
        found.kind = EntryKind::directory;
        break;
      case DT_LNK:
        found.kind = EntryKind::symbolic_link;
        break;
      case DT_REG:
        found.kind = EntryKind::regular_file;
        break;
      case DT_UNKNOWN: {
        // Some file systems leave the kind to a separate look at the entry itself.
        struct stat info {};
        // The name is resolved against the open folder, not its path. A failure leaves m_ended
        // false, so the next call moves on to the following entry.
        if (::fstatat(::dirfd(m_listing.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
          return std::unexpected(EntryUnreadable{});
        }
        found.kind = kind_of_mode(info.st_mode);
        break;
      }
      // FIFOs, sockets and devices keep the kind `other`.
      default:
        break;
    }
    return found;
  }
  return std::nullopt;
}

}  // namespace tallyvane::util
