#pragma once
// Real log files on disk for the extract store, the walk and the scan: written with a chosen
// modification time, plain or as zstd frames.
#include <fcntl.h>
#include <sys/stat.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "log_fixture.hpp"

namespace tallyvane::history::testing {

inline void set_modified_ms(const std::filesystem::path& path, std::int64_t unix_ms) {
  struct timespec times[2];
  std::int64_t seconds = unix_ms / 1000 - (unix_ms % 1000 < 0 ? 1 : 0);
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = static_cast<long>((unix_ms - seconds * 1000) * 1'000'000);
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throw std::runtime_error("utimensat");
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A log modified at `modified_ms` (default: an hour before the fixed "now").
inline std::filesystem::path write_log(const std::filesystem::path& path, std::string_view text,
                                       std::int64_t modified_ms = k_now_ms - 3'600'000) {
  write_file(path, text);
  set_modified_ms(path, modified_ms);
  return path;
}

// Each part becomes one zstd frame; the frames are written back to back.
inline std::string zstd_frames(const std::vector<std::string>& parts, int level = 3) {
  std::string out;
  for (const std::string& part : parts) {
    std::string frame(ZSTD_compressBound(part.size()), '\0');
    std::size_t n = ZSTD_compress(frame.data(), frame.size(), part.data(), part.size(), level);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd");
    out.append(frame.data(), n);
  }
  return out;
}

// A Claude assistant line with a message id, a model and input/output tokens.
inline std::string claude_message(std::string_view timestamp, std::string_view id, std::uint64_t input,
                                  std::uint64_t output, std::string_view model = "claude-sonnet-4-5",
                                  std::string_view more_usage = "") {
  return claude_line(timestamp, "\"id\":\"" + std::string(id) + "\",\"model\":\"" + std::string(model) + "\"," +
                                    claude_usage(input, output, more_usage));
}

inline std::string codex_turn(std::string_view model) {
  return codex_settings("turn_context", "\"model\":\"" + std::string(model) + "\",\"model_provider\":\"openai\"");
}

}  // namespace tallyvane::history::testing
