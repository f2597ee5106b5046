#pragma once
// A session log opened for one history scan, and the byte sources its parser reads it through:
// the plain bytes up to the size the scan recorded, or the zstd-decoded stream of a ".jsonl.zst".
#include <sys/stat.h>

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <zstd.h>

#include "history/byte_source.hpp"
#include "util/unique_fd.hpp"

namespace tallyvane::history {

// A modification time as the file system reports it.
struct FileTime {
  std::int64_t seconds = 0;  // since 1970-01-01 00:00:00 UTC
  std::uint32_t nanoseconds = 0;

  friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

FileTime modification_time_of(const struct stat& info);
FileTime file_time_from_unix_ms(std::int64_t unix_ms);

// Nanoseconds since the epoch in decimal, without leading zeros ("0" at the epoch itself); nothing
// for a time before it.
std::optional<std::string> modified_time_text(FileTime time);

struct OpenLog {
  std::filesystem::path path;
  util::UniqueFd fd;
  std::uint64_t size = 0;  // read from the open file; bytes appended later are not read
  FileTime modified;
};

enum class OpenLogFailure : std::uint8_t { cannot_open, not_a_file, cannot_stat };

// Opens for reading without following a link at the last component, and reads size and
// modification time from the open file. Anything but a regular file is refused (a FIFO swapped
// in after the walk would block the scan).
std::expected<OpenLog, OpenLogFailure> open_log_file(const std::filesystem::path& path);

// The file's bytes from `offset` up to `limit` bytes, read with pread so a second source over the
// same descriptor starts again at the beginning.
class FileByteSource final : public ByteSource {
 public:
  FileByteSource(int fd, std::uint64_t limit);
  SourceRead read(std::span<char> into) override;

 private:
  int m_fd;
  std::uint64_t m_offset = 0;
  std::uint64_t m_remaining;
};

// The decoded stream of zstd frames written back to back. No dictionary, windows up to 2^27 bytes.
// A decoding error, or input that ends inside a frame, is a failed read.
class ZstdByteSource final : public ByteSource {
 public:
  static constexpr int k_window_log_max = 27;

  // Nothing when the decompression context cannot be created or set up.
  static std::unique_ptr<ZstdByteSource> create(ByteSource& compressed);
  ~ZstdByteSource() override;
  ZstdByteSource(const ZstdByteSource&) = delete;
  ZstdByteSource& operator=(const ZstdByteSource&) = delete;

  SourceRead read(std::span<char> into) override;

 private:
  ZstdByteSource(ByteSource& compressed, ZSTD_DCtx* context);

  ByteSource& m_compressed;
  ZSTD_DCtx* m_context;
  std::vector<char> m_input;
  ZSTD_inBuffer m_in{};
  bool m_input_ended = false;
  bool m_inside_frame = false;  // the last decode left a frame unfinished (or output unflushed)
  bool m_failed = false;
};

// Names that end in ".jsonl.zst", exactly this case, are read through the zstd decoder.
bool is_compressed_log_name(const std::filesystem::path& path);

}  // namespace tallyvane::history
