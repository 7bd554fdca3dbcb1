#include "guards/say.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Shared by the caller and the writer thread, which may outlive the caller's wait for it.
struct Pending {
  // cppcheck-suppress unusedStructMember ; read through the shared pointers
  std::string text;
  std::atomic<bool> written{false};
};
using Shared = std::shared_ptr<Pending>;

void *write_pending(void *arg) {
  const std::unique_ptr<Shared> pending(static_cast<Shared *>(arg));
  [[maybe_unused]] const ssize_t written =
      write(STDERR_FILENO, (*pending)->text.data(), (*pending)->text.size());
  (*pending)->written = true;
  return nullptr;
}

} // namespace

void say(const std::string &line) {
  pollfd target{STDERR_FILENO, POLLOUT, 0};
  if (poll(&target, 1, 0) != 1 || (target.revents & POLLOUT) == 0) {
    return;
  }
  const Shared pending = std::make_shared<Pending>();
  pending->text = line + '\n';
  // The writer's own share, which it frees; taken back if the writer cannot be made.
  auto for_writer = std::make_unique<Shared>(pending);
  Shared *handed = for_writer.release();
  pthread_t writer{};
  if (pthread_create(&writer, nullptr, write_pending, handed) != 0) {
    for_writer.reset(handed);
    // No thread to leave behind: the pipe had room a moment ago, so this write rarely waits.
    [[maybe_unused]] const ssize_t written =
        write(STDERR_FILENO, pending->text.data(), pending->text.size());
    return;
  }
  pthread_detach(writer);
  for (int waited = 0; waited < 1000 && !pending->written; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
