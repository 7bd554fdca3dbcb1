// --report=FILE on disk, written whole or not at all.
#include "node/report_file.hpp"

#include "core/ending_policy.hpp"
#include "core/messages.hpp"
#include "node/end_node.hpp"
#include "node/streams.hpp"
#include "node/watch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

// Keeps one run's report on disk, replacing the whole file at each write. start_report sets the
// file mode and the record, registers on_ending as the hook for endings and writes a first report
// with status -1; write_report replaces it with the final one, called directly or through that
// hook. Both go through write_now, which renders the record, and write_whole, which fills a
// temporary file and renames it over the target. The record must be set before active turns true,
// since write_report uses it once active is.
constinit RunRecord *record = nullptr;
constinit std::atomic<bool> active{false};
constinit std::atomic<int> written_for{-2}; // the status whose report is on disk
mode_t file_mode = 0644;

// "out/run.json" gives "out", a bare "run.json" gives ".", and "/run.json" gives "/" rather than
// an empty string.
std::string folder_of(const std::string &file) {
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

// Whether `file`'s first bytes are a report's of range_sum's: any of its forms, and the first
// JUnit form, which had no signature of its own.
bool is_a_report(int fd) {
  std::array<char, 128> start{};
  const ssize_t got = read(fd, start.data(), start.size());
  const std::string_view text(start.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
  constexpr std::array formats = {ReportFormat::json, ReportFormat::junit, ReportFormat::metrics};
  return std::any_of(
             formats.begin(), formats.end(),
             [&text](ReportFormat format) { return text.starts_with(report_signature(format)); }) ||
         text.starts_with(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"range_sum\" ");
}

int write_whole(const std::string &file, const std::string &text) {
  // In the target's own folder, since rename works only within one filesystem, where it swaps the
  // file in one step.
  std::string temporary = folder_of(file) + "/.range_sum-XXXXXX";
  const int out = mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) {
    return errno;
  }
  // mkostemp gives access to the owner alone, so the mode that the umask allows is set here.
  int error = fchmod(out, file_mode) == 0 ? 0 : errno;
  // A write may take only part of the text, so each pass goes on from done; EINTR tries again, and
  // a write of 0 bytes ends the loop as a full disk.
  for (std::size_t done = 0; error == 0 && done < text.size();) {
    const ssize_t wrote = write(out, text.data() + done, text.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (wrote == 0 || errno != EINTR) {
      error = wrote == 0 ? ENOSPC : errno;
    }
  }
  // close can be the first to tell of a failed write; an earlier error is kept over its own.
  error = close(out) != 0 && error == 0 ? errno : error;
  // Looked at again just before: FILE may have become something range_sum must not replace.
  error = error != 0 ? error : check_report_file(file);
  if (error == 0 && std::rename(temporary.c_str(), file.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    unlink(temporary.c_str());
  }
  return error;
}

int write_now(int status) {
  int left_out = 0;
  std::vector<std::string> lines = said_lines(left_out);
  return write_whole(record->file, report_text(*record, {status, microseconds_since_start(),
                                                         std::move(lines), left_out}));
}

int on_ending(int status) { return write_report(status); }

// The process's umask, read without setting it, which umask() would do for every thread.
mode_t process_umask() {
  std::array<char, 2048> status{};
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd < 0 ? -1 : read(fd, status.data(), status.size() - 1);
  if (fd >= 0) {
    close(fd);
  }
  const std::string_view text(status.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
  const std::size_t at = text.find("Umask:\t");
  mode_t mask = 0;
  // The digits are octal: "0022" goes 0, 0, 2, 18, which is 022.
  for (std::size_t digit = at + 7; at != std::string_view::npos && digit < text.size() &&
                                   text[digit] >= '0' && text[digit] <= '7';
       ++digit) {
    mask = mask * 8 + static_cast<mode_t>(text[digit] - '0');
  }
  return at == std::string_view::npos ? 022 : mask;
}

} // namespace

int check_report_file(const std::string &file) {
  struct stat found = {};
  if (lstat(file.c_str(), &found) != 0) {
    // A missing file will do if its folder can be written and searched, as the temporary file and
    // the rename need.
    return errno != ENOENT ? errno : access(folder_of(file).c_str(), W_OK | X_OK) == 0 ? 0 : errno;
  }
  if (S_ISLNK(found.st_mode)) {
    return a_symbolic_link;
  }
  if (!S_ISREG(found.st_mode)) {
    return not_a_regular_file;
  }
  // If the file is swapped after lstat, O_NOFOLLOW refuses a link and O_NONBLOCK keeps a FIFO from
  // hanging the open.
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // An empty file has nothing to lose, so it passes even when it cannot be opened.
  if (fd < 0 && found.st_size > 0) {
    return errno;
  }
  const bool ours = found.st_size == 0 || is_a_report(fd);
  if (fd >= 0) {
    close(fd);
  }
  return !ours ? not_a_report : access(folder_of(file).c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

int start_report(RunRecord &run) {
  // With umask 022 this gives 0644, with 077 it gives 0600.
  file_mode = 0666 & ~process_umask();
  record = &run;
  active = true;
  set_before_leaving(on_ending);
  const int error = write_now(-1);
  // After a failure -2 stays, so write_report still tries with the final status.
  written_for = error == 0 ? -1 : -2;
  return error;
}

void forget_report() { active = false; }

int write_report(int status) {
  // An ending with the status already on disk stops here; another status replaces the report.
  if (!active || status == written_for) {
    return status;
  }
  if (const int error = write_now(status)) {
    say(report_failed_message(identity(), record->file, error));
    // Once is enough: the ending that follows, with the status this gives, tries no more.
    written_for = status_without_report(status);
    return written_for;
  }
  written_for = status;
  return status;
}
