#pragma once
// What the log reader reads from: the plain bytes of a log file, or the decoded stream of a
// compressed one. The extract store provides both; tests and benchmarks use MemoryByteSource.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace tallyvane::history {

struct SourceRead {
  enum class Outcome : std::uint8_t {
    bytes,        // `count` bytes (at least one) were placed at the start of the buffer
    end,          // the stream ended normally
    interrupted,  // nothing read, ask again (EINTR)
    failed,       // read or decoding error; the stream is not read further
  };
  Outcome outcome = Outcome::end;
  std::size_t count = 0;

  static SourceRead got(std::size_t n) { return {Outcome::bytes, n}; }
  static SourceRead ended() { return {Outcome::end, 0}; }
  static SourceRead interrupted() { return {Outcome::interrupted, 0}; }
  static SourceRead failed() { return {Outcome::failed, 0}; }
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most `into.size()` (at least 1) bytes. Never more than asked: the caller's read budget
  // depends on it.
  virtual SourceRead read(std::span<char> into) = 0;
};

// A source over bytes held in memory (not owned).
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::string_view bytes) : m_rest(bytes) {}

  SourceRead read(std::span<char> into) override {
    if (m_rest.empty()) return SourceRead::ended();
    std::size_t n = std::min(into.size(), m_rest.size());
    std::memcpy(into.data(), m_rest.data(), n);
    m_rest.remove_prefix(n);
    return SourceRead::got(n);
  }

 private:
  std::string_view m_rest;
};

}  // namespace tallyvane::history
