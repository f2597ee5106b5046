/*
 * Finds the files of a tool's usage history, either in one flat folder or in a tree of session
 * folders. Both searches count what they visit and give up with a sentence when a limit is passed
 * or an entry cannot be read, so a caller gets a complete sorted list or an error, not a shortened
 * list. Finding no matching file is an error as well.
 */
#include "additional/local/usage_files.hpp"

#include <algorithm>
#include <utility>

#include "providers/failure.hpp"
#include "util/folder_listing.hpp"
#include "util/utf8.hpp"

namespace tallyvane::local {
namespace {

using providers::fail;

namespace fs = std::filesystem;
using util::EntryKind;

constexpr std::string_view k_no_usage_folder =
    "No readable local usage directory was found. Open the provider and record some usage first.";
constexpr std::string_view k_too_many_usage_files = "There are too many local usage files to read safely.";
constexpr std::string_view k_usage_folder_unreadable = "The local usage directory could not be read.";
constexpr std::string_view k_no_usage_files =
    "No supported local usage files were found. Open the provider and record some usage first.";

constexpr std::string_view k_too_many_session_folders = "Too many session directories to scan safely.";
constexpr std::string_view k_session_folder_unreadable = "The local session directory could not be read.";
constexpr std::string_view k_too_many_session_files = "Too many local session files to scan safely.";
constexpr std::string_view k_session_entry_unreadable = "The local session entry could not be read.";
constexpr std::string_view k_session_too_deep = "The local session directory nesting exceeds the scan limit.";
constexpr std::string_view k_no_session_files = "No recorded session files were found. Use the provider first.";

// fs::path compares component by component, each as bytes.
void sort_paths(std::vector<fs::path>& paths) { std::ranges::sort(paths); }

}  // namespace

bool has_extension(std::string_view name, std::string_view extension) {
  // "a.b.jsonl" has the extension "jsonl", while ".jsonl" has none because its only dot is the
  // first byte.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == extension && util::is_valid_utf8(name);
}

std::expected<std::vector<fs::path>, std::string> list_usage_files(const fs::path& folder, std::string_view extension) {
  auto listing = util::FolderListing::open(folder, util::FinalLink::follow);
  if (!listing) return fail(k_no_usage_folder);

  std::vector<fs::path> files;
  std::size_t seen = 0;
  while (auto entry = listing->next()) {
    // Counted before the entry is examined, so folders, links and files with other names use up
    // the limit too: the 1,001st entry fails the call even if few names matched.
    if (++seen > k_flat_folder_entries) return fail(k_too_many_usage_files);
    // The outer optional ends the loop when the folder is exhausted; the inner expected holds a
    // failure to read an entry.
    if (!*entry) return fail(k_usage_folder_unreadable);
    if ((*entry)->kind == EntryKind::directory || (*entry)->kind == EntryKind::symbolic_link) continue;
    if (has_extension((*entry)->name, extension)) files.push_back(folder / (*entry)->name);
  }
  if (files.empty()) return fail(k_no_usage_files);
  sort_paths(files);
  return files;
}

std::expected<std::vector<fs::path>, std::string> scan_session_files(const fs::path& root) {
  // Folders still to visit, each with its depth; the root has depth 0. An explicit stack takes the
  // place of recursion, and since the last folder pushed is visited first, the final sort is what
  // gives a stable order.
  std::vector<std::pair<fs::path, std::size_t>> stack{{root, 0}};
  std::vector<fs::path> files;
  std::size_t folders = 0;
  while (!stack.empty()) {
    // The pair is moved into variables of its own before the pop, because the stack may grow and
    // move its storage while this folder is being listed.
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    if (++folders > k_session_folders) return fail(k_too_many_session_folders);

    // The root may be a link the user set up; a folder below it never is (its kind was checked
    // when it was listed, and the open refuses one that became a link since).
    auto listing = util::FolderListing::open(folder, depth == 0 ? util::FinalLink::follow : util::FinalLink::refuse);
    if (!listing) return fail(k_session_folder_unreadable);
    std::size_t seen = 0;
    while (auto entry = listing->next()) {
      // The file limit is tested before each entry: exactly 1,000 files pass if no entry follows,
      // but once 1,000 are held any further entry fails the scan, even a link or a folder.
      if (++seen > k_session_folder_entries || files.size() >= k_session_files) return fail(k_too_many_session_files);
      if (!*entry) return fail(k_session_entry_unreadable);
      const util::FolderEntry& found = **entry;
      if (found.kind == EntryKind::symbolic_link) continue;
      if (found.kind == EntryKind::directory) {
        // Folders at depth 8 are still listed, but a folder found inside one ends the whole scan
        // instead of being skipped, so deeper history is not silently left out.
        if (depth >= k_session_depth) return fail(k_session_too_deep);
        stack.emplace_back(folder / found.name, depth + 1);
      } else if (has_extension(found.name, "jsonl")) {
        files.push_back(folder / found.name);
      }
    }
  }
  if (files.empty()) return fail(k_no_session_files);
  sort_paths(files);
  return files;
}

}  // namespace tallyvane::local
