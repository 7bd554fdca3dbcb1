// Runs a program on this machine's own processor with a breakpoint at the entry of each function
// given, and writes which of them it entered into a log, one "IN: NAME" line each, as qemu's
// -d in_asm log names the blocks of an emulated processor. Only the program's first thread is
// watched.
// Usage: trace_entries LOG NAME=ADDRESS... -- PROGRAM [ARGS...]
// ADDRESS is the function's address in PROGRAM's file, in hexadecimal as nm prints it. Exits with
// PROGRAM's status, 128 + n when signal n ended it, and 125 when it cannot trace.
#include <elf.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int cannot_trace = 125;

struct Breakpoint {
  std::string name;
  std::uint64_t file_address;
  std::uint64_t address = 0;
  long original = 0;
  bool entered = false;
};

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "trace_entries: %s\n", what.c_str());
  std::exit(cannot_trace);
}

[[noreturn]] void fail_call(const std::string &what) { fail(what + ": " + std::strerror(errno)); }

// ptrace takes its data as a pointer-sized word.
void *word(long value) { return reinterpret_cast<void *>(value); }

// Where the traced process's copy of its executable starts, less the address that the file's first
// loaded segment asks for: zero for an executable at a fixed place, the load address of a PIE.
std::uint64_t load_bias(pid_t pid) {
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  std::ifstream file(exe, std::ios::binary);
  Elf64_Ehdr header{};
  if (!file.read(reinterpret_cast<char *>(&header), sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    fail("cannot read " + exe + " as a 64-bit ELF file");
  }
  if (header.e_type != ET_DYN) {
    return 0;
  }
  std::uint64_t first_load = 0;
  bool found = false;
  for (unsigned i = 0; i < header.e_phnum && !found; ++i) {
    Elf64_Phdr segment{};
    file.seekg(static_cast<std::streamoff>(header.e_phoff + std::uint64_t{i} * header.e_phentsize));
    if (!file.read(reinterpret_cast<char *>(&segment), sizeof segment)) {
      fail("cannot read the program headers of " + exe);
    }
    if (segment.p_type == PT_LOAD) {
      first_load = segment.p_vaddr - segment.p_offset;
      found = true;
    }
  }
  // The lowest mapping of the file at offset 0 is where its first segment was put.
  char target[4096] = {};
  const ssize_t length = readlink(exe.c_str(), target, sizeof target - 1);
  if (length <= 0) {
    fail_call("cannot read the link " + exe);
  }
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range;
    std::string permissions;
    std::string offset;
    std::string device;
    std::string inode;
    std::string path;
    fields >> range >> permissions >> offset >> device >> inode >> path;
    if (path == target && std::stoull(offset, nullptr, 16) == 0) {
      return std::stoull(range, nullptr, 16) - first_load;
    }
  }
  fail(std::string("no mapping of ") + target + " in the traced process");
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: trace_entries LOG NAME=ADDRESS... -- PROGRAM [ARGS...]\n");
    return cannot_trace;
  }
  const char *log_path = argv[1];
  std::vector<Breakpoint> breakpoints;
  int arg = 2;
  for (; arg < argc && std::strcmp(argv[arg], "--") != 0; ++arg) {
    const std::string given = argv[arg];
    const std::size_t equals = given.find('=');
    if (equals == std::string::npos) {
      fail("not NAME=ADDRESS: " + given);
    }
    breakpoints.push_back(
        {given.substr(0, equals), std::stoull(given.substr(equals + 1), nullptr, 16)});
  }
  if (arg + 1 >= argc) {
    fail("no program after --");
  }

  const pid_t pid = fork();
  if (pid < 0) {
    fail_call("fork");
  }
  if (pid == 0) {
    // The child stops at its exec, before any of the program's code has run.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      std::perror("trace_entries: PTRACE_TRACEME");
      _exit(cannot_trace);
    }
    execvp(argv[arg + 1], &argv[arg + 1]);
    std::perror("trace_entries: exec");
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP) {
    fail("the program did not stop at its start");
  }
  // Should this process end first, the program ends with it rather than run on with breakpoints.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, word(PTRACE_O_EXITKILL));
  const std::uint64_t bias = load_bias(pid);
  for (Breakpoint &breakpoint : breakpoints) {
    breakpoint.address = bias + breakpoint.file_address;
    errno = 0;
    breakpoint.original = ptrace(PTRACE_PEEKTEXT, pid, breakpoint.address, nullptr);
    if (errno != 0) {
      fail_call("cannot read " + breakpoint.name);
    }
    // 0xcc is int3; x86 is little-endian, so the low byte is the first of the instruction.
    const long trap =
        static_cast<long>((static_cast<unsigned long>(breakpoint.original) & ~0xffUL) | 0xccUL);
    if (ptrace(PTRACE_POKETEXT, pid, breakpoint.address, word(trap)) != 0) {
      fail_call("cannot set a breakpoint at " + breakpoint.name);
    }
  }

  std::ofstream log(log_path);
  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_CONT, pid, nullptr, word(deliver)) != 0) {
      fail_call("PTRACE_CONT");
    }
    if (waitpid(pid, &status, 0) != pid) {
      fail_call("waitpid");
    }
    if (WIFEXITED(status)) {
      return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
      return 128 + WTERMSIG(status);
    }
    deliver = WSTOPSIG(status);
    if (deliver != SIGTRAP) {
      continue;
    }
    user_regs_struct registers{};
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &registers) != 0) {
      fail_call("PTRACE_GETREGS");
    }
    for (Breakpoint &breakpoint : breakpoints) {
      if (!breakpoint.entered && registers.rip - 1 == breakpoint.address) {
        // Put the instruction back and run it: a function entered once has been seen.
        breakpoint.entered = true;
        log << "IN: " << breakpoint.name << std::endl;
        registers.rip = breakpoint.address;
        if (ptrace(PTRACE_POKETEXT, pid, breakpoint.address, word(breakpoint.original)) != 0 ||
            ptrace(PTRACE_SETREGS, pid, nullptr, &registers) != 0) {
          fail_call("cannot take out the breakpoint at " + breakpoint.name);
        }
        deliver = 0;
      }
    }
  }
}
