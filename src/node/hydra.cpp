// PMI-1 words to hydra: abort with a status, a group's index, leave.
#include "node/hydra.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

bool send_line(int fd, const char *line) {
  const auto length = static_cast<ssize_t>(std::strlen(line));
  return fd >= 0 && write(fd, line, static_cast<std::size_t>(length)) == length;
}

// Returns hydra's one-line answer, or an empty string if none comes within a few seconds.
std::string answer(int fd) {
  std::string text;
  char c = 0;
  pollfd source{fd, POLLIN, 0};
  while (poll(&source, 1, 5000) == 1 && read(fd, &c, 1) == 1 && c != '\n') {
    text += c;
  }
  return text;
}

bool unread_in(int fd) {
  struct stat target = {};
  int unread = 0;
  return fstat(fd, &target) == 0 && (S_ISFIFO(target.st_mode) || S_ISSOCK(target.st_mode)) &&
         ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
}

// hydra's proxy reads a process's standard output and error and its PMI socket in one loop: a
// line still in a pipe when hydra reads the abort never reaches the launcher's output. FIONREAD
// counts what is still unread in a pipe (on a terminal it would count typed input, so only pipes
// and sockets wait).
void wait_until_read() {
  const timespec tick{0, 10'000'000};
  for (int waited_ms = 0; waited_ms < 2000; waited_ms += 10) {
    if (!unread_in(STDOUT_FILENO) && !unread_in(STDERR_FILENO)) {
      return;
    }
    nanosleep(&tick, nullptr);
  }
}

} // namespace

int hydra_socket(const LaunchedWorld &launched) {
  const char *text = std::getenv("PMI_FD");
  if (std::strcmp(launched.size_name, "PMI_SIZE") != 0 || text == nullptr ||
      std::getenv("PMI_JOBID") != nullptr) {
    return -1;
  }
  const auto fd = static_cast<int>(parse_count(text, 1 << 20));
  struct stat status = {};
  return fd >= 0 && fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) ? fd : -1;
}

long hydra_group(int fd) {
  if (!send_line(fd, "cmd=init pmi_version=1 pmi_subversion=1\n") ||
      answer(fd).find("rc=0") == std::string::npos || !send_line(fd, "cmd=get_appnum\n")) {
    return -1;
  }
  const std::string text = answer(fd);
  const std::size_t at = text.rfind("appnum=");
  return at == std::string::npos ? -1
                                 : static_cast<long>(parse_count(text.c_str() + at + 7, 1 << 30));
}

void hydra_leave(int fd) {
  if (send_line(fd, "cmd=finalize\n")) {
    answer(fd);
  }
}

void hydra_abort(int fd, int status) {
  if (fd < 0) {
    return;
  }
  wait_until_read();
  // Built by hand: no formatting function is async-signal-safe.
  char line[] = "cmd=abort exitcode=000\n";
  const int code = status & 0xff;
  char *digits = line + std::strlen("cmd=abort exitcode=");
  digits[0] = static_cast<char>('0' + code / 100);
  digits[1] = static_cast<char>('0' + code / 10 % 10);
  digits[2] = static_cast<char>('0' + code % 10);
  send_line(fd, line);
}
