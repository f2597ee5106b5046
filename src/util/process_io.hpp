#pragma once
// Talking to a child over its pipes without ever waiting past a deadline: writes wait for room
// with poll, and each output pipe is read on a thread of its own that its owner can stop at any
// time (a grandchild that keeps the pipe open cannot keep the thread alive).
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/unique_fd.hpp"

namespace tallyvane::util {

enum class PipeWriteFailure {
  deadline,  // the reader took no more bytes before the deadline
  closed,    // the reader has gone (EPIPE) or the write failed otherwise
};

// Writes all of `bytes` to a non-blocking pipe, waiting for room until `deadline` at most.
std::expected<void, PipeWriteFailure> write_before_deadline(int fd, std::string_view bytes,
                                                            std::chrono::steady_clock::time_point deadline);

enum class ReadEnd {
  data,     // bytes were read
  end,      // end of output
  error,    // the read failed
  stopped,  // the owner asked the reader to stop
};

struct ReadResult {
  ReadEnd end = ReadEnd::data;
  std::size_t size = 0;  // bytes read when end is data
};

// The reading side of one pipe, as the reader thread's body sees it.
class PipeSource {
 public:
  PipeSource(UniqueFd pipe, int stop_fd) : m_pipe(std::move(pipe)), m_stop_fd(stop_fd) {}
  // Waits until bytes arrive, the output ends, or the owner stops the reader.
  ReadResult read_some(std::span<char> buffer);
  // Closes the pipe early (the thread's end closes it in any case).
  void close() { m_pipe.reset(); }

 private:
  UniqueFd m_pipe;
  int m_stop_fd;
};

// The lines of a pipe, read through a buffer of a fixed size: each line with its line feed; the
// last one also without.
class PipeLineReader {
 public:
  enum class Next {
    line,      // `line` holds the next line
    end,       // end of output, nothing left
    error,     // the read failed (a line begun is dropped)
    stopped,   // the owner stopped the reader
    too_long,  // the line would pass the limit (what was read of it is dropped)
  };

  PipeLineReader(PipeSource& source, std::size_t buffer_size) : m_source(source), m_buffer(buffer_size) {}

  // Reads the next line of at most `limit` bytes, line feed included, into `line`.
  Next next(std::string& line, std::size_t limit);

 private:
  PipeSource& m_source;
  std::vector<char> m_buffer;
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
};

using PipeReaderBody = std::move_only_function<void(PipeSource&)>;

struct ThreadStartFailure {};

// One thread that runs `body` on a pipe and closes the pipe when the body returns. The owner's
// stop(), or the destructor, wakes a body waiting in read_some and joins the thread; a body that
// can wait on anything else (a full channel, say) must be released by the owner first.
class PipeReaderThread {
 public:
  static std::expected<PipeReaderThread, ThreadStartFailure> start(UniqueFd pipe, PipeReaderBody body);

  PipeReaderThread(PipeReaderThread&&) noexcept = default;
  PipeReaderThread& operator=(PipeReaderThread&&) = delete;
  PipeReaderThread(const PipeReaderThread&) = delete;
  PipeReaderThread& operator=(const PipeReaderThread&) = delete;
  ~PipeReaderThread() { stop(); }

  void stop();

 private:
  PipeReaderThread(UniqueFd stop_fd, std::thread thread) : m_stop_fd(std::move(stop_fd)), m_thread(std::move(thread)) {}

  UniqueFd m_stop_fd;  // an eventfd; readable once the owner stops the reader
  std::thread m_thread;
};

}  // namespace tallyvane::util
