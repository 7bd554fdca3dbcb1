// The node's own standard descriptors: closed ones, a failed or vanished standard output.
#include "guards/output.hpp"

#include "guards/end_node.hpp"
#include "guards/messages.hpp"
#include "guards/say.hpp"
#include "guards/watch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

void open_missing_standard_streams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor, which is this one: the lower ones are open by now.
      if (open("/dev/null", O_RDONLY) != fd) {
        return;
      }
    }
  }
}

void output_failed(int error) {
  if (error == EPIPE && !ignored_at_start(SIGPIPE)) {
    end_node(Cause::lost_reader);
  }
}

int check_output(int status) {
  if (std::ferror(stdout) == 0) {
    return status;
  }
  say(write_failed_message(identity()));
  return status == exit_ok ? exit_system_failed : status;
}
