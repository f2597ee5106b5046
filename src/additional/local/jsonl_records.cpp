#include "additional/local/jsonl_records.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "util/json_read.hpp"
#include "util/unique_fd.hpp"

namespace tallyvane::local {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_no_file_read = "No local usage files could be read.";

// Opens a regular file for reading only. A pipe or device (which could block a read forever) and a
// link that replaced the listed file are refused.
util::UniqueFd open_for_reading(const fs::path& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) return fd;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return util::UniqueFd();
  return fd;
}

// Reads lines through a fixed buffer: each call takes bytes up to and including the next line
// feed, but never more than `max` bytes.
class BufferedLines {
 public:
  explicit BufferedLines(int fd) : m_fd(fd) {}

  enum class Outcome { bytes, end, failed };

  // Appends to `line`; `bytes` with at least one byte taken, `end` when nothing was left.
  Outcome read_until_line_feed(std::string& line, std::size_t max) {
    std::size_t taken = 0;
    while (taken < max) {
      if (m_start == m_end) {
        const Outcome filled = fill();
        if (filled == Outcome::failed) return Outcome::failed;
        if (filled == Outcome::end) break;
      }
      const std::size_t available = std::min(m_end - m_start, max - taken);
      const char* begin = m_buffer.data() + m_start;
      const void* feed = std::memchr(begin, '\n', available);
      const std::size_t count = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - begin) + 1 : available;
      line.append(begin, count);
      m_start += count;
      taken += count;
      if (feed) break;
    }
    return taken == 0 ? Outcome::end : Outcome::bytes;
  }

 private:
  Outcome fill() {
    for (;;) {
      const ssize_t got = ::read(m_fd, m_buffer.data(), m_buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Outcome::failed;
      m_start = 0;
      m_end = static_cast<std::size_t>(got);
      return got == 0 ? Outcome::end : Outcome::bytes;
    }
  }

  int m_fd;
  std::array<char, k_jsonl_buffer_bytes> m_buffer{};
  std::size_t m_start = 0;
  std::size_t m_end = 0;
};

bool is_blank(std::string_view line) {
  for (const char c : line) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  }
  return true;
}

struct Counted {
  std::int64_t timestamp = 0;
  std::uint64_t tokens = 0;
};

class JsonlReading {
 public:
  JsonlReading(const JsonLineParser& parse_line, const LocalTime& time) : m_parse_line(parse_line), m_time(time) {}

  // False once reading must stop altogether (the budget or the key limit is spent).
  bool read_file(int fd) {
    BufferedLines lines(fd);
    std::string line;
    for (;;) {
      line.clear();
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(m_budget, k_jsonl_line_bytes)) + 1;
      const auto outcome = lines.read_until_line_feed(line, take);
      if (outcome == BufferedLines::Outcome::failed) {
        m_history.partial = true;
        return true;
      }
      if (outcome == BufferedLines::Outcome::end) return true;

      if (line.size() > m_budget || m_seen.size() >= k_jsonl_record_keys) return stop();
      m_budget -= line.size();
      if (line.size() > k_jsonl_line_bytes) {
        m_history.partial = true;
        if (line.back() != '\n' && !skip_rest_of_line(lines)) return stop();
        continue;
      }
      handle_line(line);
    }
  }

  bool partial() const { return m_history.partial; }
  std::uint64_t budget() const { return m_budget; }
  void mark_partial() { m_history.partial = true; }
  DeviceHistory take() { return std::move(m_history); }

 private:
  bool stop() {
    m_history.partial = true;
    m_budget = 0;
    return false;
  }

  // Drops the bytes of an over-long line up to and including its line feed, charging the budget.
  // False when the budget ran out first.
  bool skip_rest_of_line(BufferedLines& lines) {
    std::string dropped;
    for (;;) {
      dropped.clear();
      const auto outcome = lines.read_until_line_feed(dropped, k_jsonl_buffer_bytes);
      if (outcome != BufferedLines::Outcome::bytes) return true;  // the file ended (or failed) inside the line
      if (dropped.size() > m_budget) {
        m_budget = 0;
        return false;
      }
      m_budget -= dropped.size();
      if (dropped.back() == '\n') return true;
    }
  }

  void handle_line(std::string_view line) {
    if (is_blank(line)) return;
    auto document = util::parse_json(line, util::RepeatedMembers::reject);
    if (!document) {
      m_history.partial = true;
      return;
    }
    auto records = m_parse_line(*document);
    if (!records) {
      m_history.partial = true;
      return;
    }
    for (LocalUsageRecord& record : *records) count(std::move(record));
  }

  void count(LocalUsageRecord record) {
    auto found = m_seen.find(record.key);
    if (found == m_seen.end()) {
      if (m_seen.size() >= k_jsonl_record_keys) {
        m_history.partial = true;
        return;
      }
      if (!aggregate_local_usage(m_history.totals, record.timestamp, record.tokens, m_time)) {
        m_history.partial = true;
        return;
      }
      m_seen.emplace(std::move(record.key), Counted{record.timestamp, record.tokens});
      return;
    }
    Counted& counted = found->second;
    if (counted.timestamp != record.timestamp) {
      m_history.partial = true;
      return;
    }
    if (record.tokens <= counted.tokens) return;
    if (!aggregate_local_usage(m_history.totals, record.timestamp, record.tokens - counted.tokens, m_time)) {
      m_history.partial = true;
      return;
    }
    counted.tokens = record.tokens;
  }

  const JsonLineParser& m_parse_line;
  const LocalTime& m_time;
  DeviceHistory m_history;
  std::unordered_map<std::string, Counted> m_seen;
  std::uint64_t m_budget = k_jsonl_read_budget;
};

}  // namespace

std::expected<DeviceHistory, std::string> read_jsonl_records(const std::vector<fs::path>& files,
                                                             const JsonLineParser& parse_line, const LocalTime& time) {
  JsonlReading reading(parse_line, time);
  std::size_t opened = 0;
  for (const fs::path& file : files) {
    if (reading.budget() == 0) {
      // Files left unread make the reading incomplete, like any other bound that was reached.
      reading.mark_partial();
      break;
    }
    util::UniqueFd fd = open_for_reading(file);
    if (!fd) {
      reading.mark_partial();
      continue;
    }
    ++opened;
    if (!reading.read_file(fd.get())) break;
  }
  if (opened == 0) return std::unexpected(std::string(k_no_file_read));
  return reading.take();
}

}  // namespace tallyvane::local
