/*
 * Moves bytes over a child's pipes with waits that can be cut short: a deadline bounds each write,
 * and an eventfd polled beside the pipe can wake each read. PipeReaderThread::start moves the pipe
 * into a new thread, where the body draws bytes from PipeSource, directly or as lines through
 * PipeLineReader. The thread holds only the eventfd's number while the owner keeps it open, so
 * stop must signal, then join, and close it last.
 */
#include "util/process_io.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tallyvane::util {

std::expected<void, PipeWriteFailure> write_before_deadline(int fd, std::string_view bytes,
                                                            std::chrono::steady_clock::time_point deadline) {
  // The write comes before the look at the clock, so a deadline already past still lets bytes
  // through while the pipe has room.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(PipeWriteFailure::closed);
    for (;;) {
      // Rounding up turns 0.3 ms left into a wait of 1 ms; rounding down would give 0 and report
      // the deadline early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(PipeWriteFailure::deadline);
      pollfd waiting{fd, POLLOUT, 0};
      const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
      if (ready < 0 && errno != EINTR) return std::unexpected(PipeWriteFailure::closed);
      if (ready > 0) break;  // room, or an error the next write reports
    }
  }
  return {};
}

// The buffer must not be empty: a read of zero bytes returns 0, which would pass for the end of
// the output.
ReadResult PipeSource::read_some(std::span<char> buffer) {
  if (!m_pipe) return {ReadEnd::end, 0};
  for (;;) {
    pollfd waiting[2] = {{m_pipe.get(), POLLIN, 0}, {m_stop_fd, POLLIN, 0}};
    const int ready = ::poll(waiting, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {ReadEnd::error, 0};
    }
    // Looked at before the pipe, so a child that never stops writing cannot hold off a stop.
    if (waiting[1].revents != 0) return {ReadEnd::stopped, 0};
    if (waiting[0].revents == 0) continue;
    const ssize_t count = ::read(m_pipe.get(), buffer.data(), buffer.size());
    if (count > 0) return {ReadEnd::data, static_cast<std::size_t>(count)};
    if (count == 0) return {ReadEnd::end, 0};
    if (errno == EINTR || errno == EAGAIN) continue;
    return {ReadEnd::error, 0};
  }
}

PipeLineReader::Next PipeLineReader::next(std::string& line, std::size_t limit) {
  line.clear();
  for (;;) {
    if (m_begin == m_end) {
      const ReadResult read = m_source.read_some(m_buffer);
      switch (read.end) {
        case ReadEnd::data:
          m_begin = 0;
          m_end = read.size;
          continue;
        case ReadEnd::end:
          return line.empty() ? Next::end : Next::line;
        case ReadEnd::error:
          return Next::error;
        case ReadEnd::stopped:
          return Next::stopped;
      }
    }
    const char* start = m_buffer.data() + m_begin;
    const auto* line_feed = static_cast<const char*>(std::memchr(start, '\n', m_end - m_begin));
    const std::size_t take = line_feed ? static_cast<std::size_t>(line_feed - start) + 1 : m_end - m_begin;
    // The piece that breaks the limit stays in the buffer, so a further call would begin in the
    // middle of this line. With a buffer of 4 and a limit of 6, "abcdefg" and its line feed fail
    // at 4 + 4, and "efg" would come next as a line.
    if (line.size() + take > limit) return Next::too_long;
    line.append(start, take);
    m_begin += take;
    if (line_feed) return Next::line;
  }
}

std::expected<PipeReaderThread, ThreadStartFailure> PipeReaderThread::start(UniqueFd pipe, PipeReaderBody body) {
  UniqueFd stop_fd(::eventfd(0, EFD_CLOEXEC));
  if (!stop_fd) return std::unexpected(ThreadStartFailure{});
  try {
    std::thread thread([source = PipeSource(std::move(pipe), stop_fd.get()), body = std::move(body)]() mutable {
      body(source);
      source.close();
    });
    return PipeReaderThread(std::move(stop_fd), std::move(thread));
  } catch (const std::system_error&) {
    return std::unexpected(ThreadStartFailure{});
  }
}

void PipeReaderThread::stop() {
  if (!m_thread.joinable()) return;
  const std::uint64_t one = 1;
  // Nothing reads the counter back, so the eventfd stays readable and later read_some calls on an
  // open pipe also return stopped.
  while (::write(m_stop_fd.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  m_thread.join();
  m_stop_fd.reset();
}

}  // namespace tallyvane::util
