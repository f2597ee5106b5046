#include "history/log_lines.hpp"

#include <algorithm>
#include <cstring>

namespace tallyvane::history {
namespace {
constexpr std::size_t k_line_cap = k_max_line_bytes + 1;  // reaching it makes a line over-long
}  // namespace

LogLine LineReader::next() {
  m_line_size = 0;
  for (;;) {
    std::string_view buffered = m_reader.peek();
    if (buffered.empty()) {
      if (m_reader.failure()) return {LogLine::Kind::failed, {}, {}};
      if (m_line_size == 0) return {LogLine::Kind::end, {}, {}};
      return {LogLine::Kind::line, {m_line.get(), m_line_size}, {}};  // last line without a line feed
    }
    std::string_view scan = buffered.substr(0, k_line_cap - m_line_size);
    const void* feed = std::memchr(scan.data(), '\n', scan.size());
    std::size_t take = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - scan.data()) + 1 : scan.size();
    if (feed && m_line_size == 0) {
      // The common case: the whole line lies in the buffer and is used where it is.
      m_reader.consume(take);
      return {LogLine::Kind::line, scan.substr(0, take), {}};
    }
    append_to_line(scan.substr(0, take));
    m_reader.consume(take);
    if (m_line_size == k_line_cap) return skim_rest();
    if (feed) return {LogLine::Kind::line, {m_line.get(), m_line_size}, {}};
  }
}

void LineReader::append_to_line(std::string_view bytes) {
  std::size_t needed = m_line_size + bytes.size() + LogReader::k_padding;
  if (needed > m_line_capacity) {
    std::size_t capacity = std::min(std::max(needed, 2 * m_line_capacity), k_line_cap + LogReader::k_padding);
    // Not zero-filled: a long line would pay for clearing megabytes it then overwrites.
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (m_line_size != 0) std::memcpy(grown.get(), m_line.get(), m_line_size);
    m_line = std::move(grown);
    m_line_capacity = capacity;
  }
  std::memcpy(m_line.get() + m_line_size, bytes.data(), bytes.size());
  m_line_size += bytes.size();
  // The parser reads the padding: it holds defined bytes.
  std::memset(m_line.get() + m_line_size, 0, LogReader::k_padding);
}

// The line reached the cap: keep reading up to its line feed, holding only a window of its last
// bytes (cut back to k_skim_window_bytes whenever it grows beyond twice that).
LogLine LineReader::skim_rest() {
  std::string_view head{m_line.get(), m_line_size};
  m_window.assign(head.substr(head.size() - k_skim_window_bytes));
  bool at_feed = head.back() == '\n';
  while (!at_feed) {
    std::string_view buffered = m_reader.peek();
    if (buffered.empty()) {
      if (m_reader.failure()) return {LogLine::Kind::failed, {}, {}};
      break;
    }
    const void* feed = std::memchr(buffered.data(), '\n', buffered.size());
    std::size_t take =
        feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - buffered.data()) + 1 : buffered.size();
    m_window.append(buffered.substr(0, take));
    if (m_window.size() > 2 * k_skim_window_bytes) m_window.erase(0, m_window.size() - k_skim_window_bytes);
    m_reader.consume(take);
    at_feed = feed != nullptr;
  }
  return {LogLine::Kind::over_long, head, m_window};
}

}  // namespace tallyvane::history
