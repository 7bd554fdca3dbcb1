// Writing a line to standard error without ever blocking, safely from a signal handler.
#include "guards/say.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace {

constinit std::array<Line, said_lines_kept> said{};
constinit std::atomic<int> claimed{0};
constinit std::atomic<int> kept{0};

// Keeps `line` where a report can read it: a slot is claimed, filled, then counted once the
// earlier slots are (a few tries only: a handler may have interrupted the writer of one).
void keep(const Line &line) {
  const int slot = claimed.fetch_add(1);
  if (slot < said_lines_kept) {
    said[static_cast<std::size_t>(slot)] = line;
    for (int tries = 0; tries < 1000; ++tries) {
      int before = slot;
      if (kept.compare_exchange_weak(before, slot + 1)) {
        return;
      }
    }
  }
}

} // namespace

int said_count() { return kept; }

const Line &said_line(int index) { return said[static_cast<std::size_t>(index)]; }

void say(const Line &line) {
  if (line.empty()) {
    return;
  }
  keep(line);
  std::array<char, Line::capacity + 1> text{};
  const std::string_view view = line.view();
  std::memcpy(text.data(), view.data(), view.size());
  text[view.size()] = '\n';
  const std::size_t length = view.size() + 1;
  struct stat target = {};
  if (fstat(STDERR_FILENO, &target) != 0) {
    return;
  }
  if (S_ISSOCK(target.st_mode)) {
    [[maybe_unused]] const ssize_t sent =
        send(STDERR_FILENO, text.data(), length, MSG_DONTWAIT | MSG_NOSIGNAL);
    return;
  }
  if (S_ISFIFO(target.st_mode)) {
    // A pipe opened again through /proc is a description of its own, which may be non-blocking
    // without changing the launcher's: a line up to PIPE_BUF long then goes in whole, or not at
    // all.
    const int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t written = write(fd, text.data(), length);
      close(fd);
      return;
    }
  }
  // A file or a terminal takes a line at once; a pipe without /proc does when it has room.
  pollfd ready{STDERR_FILENO, POLLOUT, 0};
  if (poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0) {
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), length);
  }
}
