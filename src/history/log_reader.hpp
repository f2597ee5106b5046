#pragma once
// The buffered reader that a log scan pulls its bytes through, drawing on the scan's shared byte
// budget so that one history request never reads more than a fixed amount of log data.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "history/byte_source.hpp"

namespace tallyvane::history {

// Bytes the log parsers may still read in one history scan (shared by all its files).
class ReadBudget {
 public:
  explicit ReadBudget(std::uint64_t bytes) : m_remaining(bytes) {}
  std::uint64_t remaining() const { return m_remaining; }
  void spend(std::uint64_t bytes) { m_remaining -= bytes < m_remaining ? bytes : m_remaining; }

 private:
  std::uint64_t m_remaining;
};

enum class ReadFailure : std::uint8_t {
  source_failed,       // the source reported an error (or misbehaved)
  byte_limit_reached,  // "Usage scan byte limit reached": the budget ran out before the stream did
};

inline constexpr std::string_view k_byte_limit_message = "Usage scan byte limit reached";

class LogReader {
 public:
  static constexpr std::size_t k_buffer_size = 65'536;
  // Every buffered byte is followed by at least this many readable bytes, so the JSON parser can
  // read its SIMD blocks past the end of a line in place.
  static constexpr std::size_t k_padding = 64;

  LogReader(ByteSource& source, ReadBudget& budget);

  // The buffered bytes not yet consumed; refills from the source when there are none. Empty at the
  // end of the stream and after a failure (see failure()). Valid until the next peek or consume.
  std::string_view peek();
  void consume(std::size_t count);
  const std::optional<ReadFailure>& failure() const { return m_failure; }

 private:
  bool refill();

  ByteSource& m_source;
  ReadBudget& m_budget;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
  bool m_finished = false;
  std::optional<ReadFailure> m_failure;
};

}  // namespace tallyvane::history
