/*
 * Creates the target's folder before the atomic write; if that fails, the error carries the create
 * stage and no text is written.
 */
#include "util/cache_file.hpp"

#include <cerrno>
#include <system_error>

namespace tallyvane::util {

std::expected<void, WriteFailure> write_cache_file(const std::filesystem::path& target, std::string_view text) {
  std::error_code error;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), error);
  if (error) return std::unexpected(WriteFailure{WriteStage::create, error.value()});
  return write_file_atomically(target, temp_path_with_pid(target), text);
}

}  // namespace tallyvane::util
