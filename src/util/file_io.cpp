/*
 * Reads whole files under a byte cap, and replaces files by filling a temporary one and renaming
 * it over the target. Failed system calls come back as values that name the kind or stage of the
 * failure.
 */
#include "util/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "util/unique_fd.hpp"

namespace tallyvane::util {

std::expected<std::string, ReadFailure> read_file_capped(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                          FollowLinks follow) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one; the kind of file is checked once it is open.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (follow == FollowLinks::no) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(ReadFailure::not_found);
    // This is how open reports a final link under O_NOFOLLOW; a loop of links ends here too.
    if (errno == ELOOP) return std::unexpected(ReadFailure::not_a_file);
    return std::unexpected(ReadFailure::cannot_open);
  }
  struct stat info {};
  // Asking the descriptor rather than the path describes the very file that is read below.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(ReadFailure::io);
  if (!S_ISREG(info.st_mode)) return std::unexpected(ReadFailure::not_a_file);
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return std::unexpected(ReadFailure::too_large);

  std::string contents;
  contents.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure::io);
    }
    if (got == 0) break;
    // The size seen earlier may be out of date, so the cap is checked per chunk. With a cap of 10
    // and 8 bytes held, 2 more pass and 3 fail.
    if (contents.size() + static_cast<std::uint64_t>(got) > max_bytes) return std::unexpected(ReadFailure::too_large);
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  return contents;
}

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take just part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

std::expected<void, WriteFailure> write_file_atomically(const std::filesystem::path& target,
                                                        const std::filesystem::path& temp_path, std::string_view bytes,
                                                        const AtomicWriteOptions& options) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  flags |= options.creation == TempCreation::exclusive ? O_EXCL : O_TRUNC;
  // When O_EXCL finds an existing file the return below comes before any unlink, so that file
  // stays.
  UniqueFd fd(::open(temp_path.c_str(), flags, options.mode));
  if (!fd) return std::unexpected(WriteFailure{WriteStage::create, errno});

  auto fail = [&](WriteStage stage) {
    // Closing and unlinking can overwrite errno, so the cause is kept first.
    int saved = errno;
    fd.reset();
    ::unlink(temp_path.c_str());
    return std::unexpected(WriteFailure{stage, saved});
  };
  // An existing temporary file keeps its old mode under O_TRUNC; the new contents get ours.
  if (::fchmod(fd.get(), options.mode) != 0) return fail(WriteStage::create);
  if (!write_all(fd.get(), bytes)) return fail(WriteStage::write);
  if (options.durability == Durability::flush_to_disk && ::fsync(fd.get()) != 0) return fail(WriteStage::flush);
  // Closing by hand shows write errors that surface this late; release() first keeps the
  // descriptor from being closed twice.
  if (::close(fd.release()) != 0) {
    int saved = errno;
    ::unlink(temp_path.c_str());
    return std::unexpected(WriteFailure{WriteStage::flush, saved});
  }
  if (::rename(temp_path.c_str(), target.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp_path.c_str());
    return std::unexpected(WriteFailure{WriteStage::rename, saved});
  }
  return {};
}

bool make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               error);
  return true;
}

std::filesystem::path temp_path_with_pid(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  // For process 42, "state.json" becomes "state.tmp-42": the extension is replaced, not extended.
  temp.replace_extension("tmp-" + std::to_string(::getpid()));
  return temp;
}

}  // namespace tallyvane::util
