#pragma once
// Splits a log stream into lines without ever holding more than the line bound: a line longer
// than that is skimmed, keeping only its head and a window of its last bytes.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "history/log_reader.hpp"

namespace tallyvane::history {

inline constexpr std::size_t k_max_line_bytes = 8'388'608;  // line feed included
inline constexpr std::size_t k_skim_window_bytes = 65'536;

struct LogLine {
  enum class Kind : unsigned char {
    line,       // `bytes`: the line, line feed included when there was one
    over_long,  // `bytes`: the first k_max_line_bytes + 1 bytes; `tail`: a window of its last bytes
    end,        // the stream ended normally
    failed,     // a read error (the reader says which); nothing more is read
  };
  Kind kind = Kind::end;
  // Followed by at least LogReader::k_padding readable bytes. Valid until the next call of next().
  std::string_view bytes;
  std::string_view tail;
};

class LineReader {
 public:
  explicit LineReader(LogReader& reader) : m_reader(reader) {}
  LogLine next();

 private:
  void append_to_line(std::string_view bytes);
  LogLine skim_rest();

  LogReader& m_reader;
  std::unique_ptr<char[]> m_line;  // a line that spans buffer refills, with padding after it
  std::size_t m_line_size = 0;
  std::size_t m_line_capacity = 0;
  std::string m_window;
};

}  // namespace tallyvane::history
