// The node's standard streams.
#include "node/streams.hpp"

#include "core/messages.hpp"
#include "node/end_node.hpp"
#include "node/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// The lines kept for the report: a slot is claimed, filled, then counted once the earlier slots
// are (a few tries only: a handler may have interrupted the writer of one). The last slot is
// every later line's, so that it always holds the last one.
constexpr int kept_lines = 64;
constinit std::array<Line, kept_lines> kept{};
constinit std::atomic<int> claimed{0};
constinit std::atomic<int> filled{0};

void keep(const Line &line) {
  const int said = claimed.fetch_add(1);
  const int slot = said < kept_lines ? said : kept_lines - 1;
  kept[static_cast<std::size_t>(slot)] = line;
  for (int tries = 0; tries < 1000 && said < kept_lines; ++tries) {
    int before = slot;
    if (filled.compare_exchange_weak(before, slot + 1)) {
      return;
    }
  }
}

bool stdout_failed = false;

} // namespace

void open_missing_standard_streams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    // The lowest free descriptor, which is this one: the lower ones are open by now.
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDONLY) != fd) {
      return;
    }
  }
}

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
  // A pipe opened again through /proc is a description of its own, which may be non-blocking
  // without changing the launcher's: a line up to PIPE_BUF long then goes in whole, or not at all.
  const int fd =
      S_ISFIFO(target.st_mode) ? open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t written = write(fd, text.data(), length);
    close(fd);
    return;
  }
  // A file or a terminal takes a line at once; a pipe without /proc does when it has room.
  pollfd ready{STDERR_FILENO, POLLOUT, 0};
  if (poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0) {
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), length);
  }
}

std::vector<std::string> said_lines(int &left_out) {
  const int said = claimed.load();
  const int count = filled.load() < kept_lines ? filled.load() : kept_lines;
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(count));
  for (int at = 0; at < count; ++at) {
    lines.emplace_back(kept[static_cast<std::size_t>(at)].view());
  }
  left_out = said > count ? said - count : 0;
  return lines;
}

void print_line(std::string_view text) {
  // One write for the whole line, so that a launcher that forwards several nodes' output never
  // splits it: MPICH's library leaves standard output unbuffered.
  std::string line(text);
  line += '\n';
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    stdout_failed = true;
    if (errno == EPIPE && !ignored_at_start(SIGPIPE)) {
      end_node(Cause::lost_reader);
    }
  }
}

int check_output(int status) {
  if (!stdout_failed && std::ferror(stdout) == 0) {
    return status;
  }
  say(write_failed_message(identity()));
  return status == exit_ok ? exit_system_failed : status;
}
