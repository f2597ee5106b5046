/*
 * Opens a session log and feeds its bytes to a reader in pieces. `open_log_file` takes size and
 * time from the descriptor it opened, and a `FileByteSource` reads that descriptor up to a given
 * limit. For compressed logs a `ZstdByteSource` sits on top and pulls compressed bytes from the
 * source below whenever its input buffer is used up. Both report bytes, end, interruption or
 * failure through the same result type.
 */
#include "history/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fmt/format.h>

namespace tallyvane::history {

FileTime modification_time_of(const struct stat& info) {
  return FileTime{static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

FileTime file_time_from_unix_ms(std::int64_t unix_ms) {
  std::int64_t seconds = unix_ms / 1000;
  std::int64_t rest = unix_ms % 1000;
  // Division rounds toward zero, so times before the epoch need a borrow: -1 ms gives 0 s and -1
  // ms, which becomes -1 s and 999,000,000 ns.
  if (rest < 0) {
    rest += 1000;
    seconds -= 1;
  }
  return FileTime{seconds, static_cast<std::uint32_t>(rest * 1'000'000)};
}

std::optional<std::string> modified_time_text(FileTime time) {
  if (time.seconds < 0 || time.nanoseconds >= 1'000'000'000) return std::nullopt;
  if (time.seconds == 0) return fmt::format("{}", time.nanoseconds);
  // The nanoseconds are padded to nine digits so the two parts read as one number: 5 s and 7 ns
  // give 5000000007.
  return fmt::format("{}{:09}", time.seconds, time.nanoseconds);
}

std::expected<OpenLog, OpenLogFailure> open_log_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open itself from waiting on a FIFO, before the type can be checked. With
  // O_NOFOLLOW a link as last component fails with ELOOP.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::unexpected(errno == ELOOP ? OpenLogFailure::not_a_file : OpenLogFailure::cannot_open);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(OpenLogFailure::cannot_stat);
  if (!S_ISREG(info.st_mode)) return std::unexpected(OpenLogFailure::not_a_file);
  return OpenLog{path, std::move(fd), static_cast<std::uint64_t>(info.st_size), modification_time_of(info)};
}

FileByteSource::FileByteSource(int fd, std::uint64_t limit) : m_fd(fd), m_remaining(limit) {
  // Logs are read front to back once.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

SourceRead FileByteSource::read(std::span<char> into) {
  if (m_remaining == 0) return SourceRead::ended();
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({into.size(), m_remaining, SSIZE_MAX}));
  ssize_t got = ::pread(m_fd, into.data(), want, static_cast<off_t>(m_offset));
  // Offset and remaining count are unchanged here, so after an interruption the caller can simply
  // read again.
  if (got < 0) return errno == EINTR ? SourceRead::interrupted() : SourceRead::failed();
  if (got == 0) return SourceRead::ended();  // the file shrank: what is left ends here
  m_offset += static_cast<std::uint64_t>(got);
  m_remaining -= static_cast<std::uint64_t>(got);
  return SourceRead::got(static_cast<std::size_t>(got));
}

std::unique_ptr<ZstdByteSource> ZstdByteSource::create(ByteSource& compressed) {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (context == nullptr) return nullptr;
  // The source owns the context from here on, so the early return below frees it. `compressed` is
  // held by reference and must outlive the source.
  std::unique_ptr<ZstdByteSource> source(new ZstdByteSource(compressed, context));
  if (ZSTD_isError(ZSTD_initDStream(context)) ||
      ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, k_window_log_max))) {
    return nullptr;
  }
  return source;
}

ZstdByteSource::ZstdByteSource(ByteSource& compressed, ZSTD_DCtx* context)
    : m_compressed(compressed), m_context(context), m_input(ZSTD_DStreamInSize()) {
  // An empty buffer, with position equal to size, makes the first read fetch input.
  m_in = ZSTD_inBuffer{m_input.data(), 0, 0};
}

ZstdByteSource::~ZstdByteSource() { ZSTD_freeDCtx(m_context); }

SourceRead ZstdByteSource::read(std::span<char> into) {
  if (m_failed) return SourceRead::failed();
  for (;;) {
    if (m_in.pos == m_in.size && !m_input_ended) {
      SourceRead got = m_compressed.read({m_input.data(), m_input.size()});
      switch (got.outcome) {
        // An interruption passes through without setting `m_failed`, so the next call resumes at
        // the same point; a real failure is final.
        case SourceRead::Outcome::interrupted: return got;
        case SourceRead::Outcome::failed: m_failed = true; return got;
        case SourceRead::Outcome::end: m_input_ended = true; break;
        case SourceRead::Outcome::bytes: m_in = ZSTD_inBuffer{m_input.data(), got.count, 0}; break;
      }
    }
    bool no_input = m_in.pos == m_in.size;
    // The end counts only between frames. An empty file ends here at once, while inside a frame
    // the decoder is called again, as it may still hold output.
    if (no_input && m_input_ended && !m_inside_frame) return SourceRead::ended();
    ZSTD_outBuffer out{into.data(), into.size(), 0};
    std::size_t hint = ZSTD_decompressStream(m_context, &out, &m_in);
    if (ZSTD_isError(hint)) {
      m_failed = true;
      return SourceRead::failed();
    }
    // 0: a frame is complete and all of it has been handed out.
    m_inside_frame = hint != 0;
    // Input can be consumed without giving output, for example a frame header. The loop then goes
    // on, because returning zero bytes would tell the caller nothing.
    if (out.pos > 0) return SourceRead::got(out.pos);
    if (no_input && m_input_ended) {
      // No input left, nothing came out, and the frame is not finished: the data was cut off.
      m_failed = true;
      return SourceRead::failed();
    }
  }
}

bool is_compressed_log_name(const std::filesystem::path& path) { return path.native().ends_with(".jsonl.zst"); }

}  // namespace tallyvane::history
