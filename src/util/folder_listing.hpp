#pragma once
// One folder's entries, one at a time, without following symbolic links: each entry's kind is
// what the entry itself is (a link is reported as a link, never as what it points to).
#include <dirent.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tallyvane::util {

enum class EntryKind { directory, symbolic_link, regular_file, other };

struct FolderEntry {
  std::string name;  // as the file system holds it; "." and ".." are never reported
  EntryKind kind = EntryKind::other;
};

struct EntryUnreadable {};  // the listing failed at this entry, or its kind could not be read

enum class FinalLink {
  follow,  // the folder itself may be reached through a link (a root the user chose)
  refuse,  // a link in place of the folder fails the open (a folder met during a walk)
};

class FolderListing {
 public:
  // None when the folder cannot be opened for listing (missing, not a folder, no permission).
  static std::optional<FolderListing> open(const std::filesystem::path& folder, FinalLink link);

  // The next entry in the system's order; none at the end. After an unreadable entry the
  // listing goes on with the next one when the system can, else it ends.
  std::optional<std::expected<FolderEntry, EntryUnreadable>> next();

 private:
  struct CloseListing {
    void operator()(DIR* listing) const { ::closedir(listing); }
  };
  explicit FolderListing(DIR* listing) : m_listing(listing) {}

  std::unique_ptr<DIR, CloseListing> m_listing;
  bool m_ended = false;
};

}  // namespace tallyvane::util
