#include "core/ending_policy.hpp"
#include "core/messages.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string_view>

namespace {

// Counts the allocations of this thread while `counting` is set: a line that a signal handler
// builds, and the decision it acts on, must not allocate.
thread_local bool counting = false;
thread_local int allocations = 0;

} // namespace

// Every form of the global new and delete is replaced together, so that whatever allocates (a
// library compiled elsewhere among them) frees through the same pair: a sanitizer fails a block
// allocated by its own new and freed by ours.
namespace {

void *counted(std::size_t size) {
  if (counting) {
    ++allocations;
  }
  return std::malloc(size == 0 ? 1 : size);
}

} // namespace

void *operator new(std::size_t size) {
  if (void *block = counted(size)) {
    return block;
  }
  throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t & /*tag*/) noexcept {
  return counted(size);
}
void *operator new[](std::size_t size, const std::nothrow_t & /*tag*/) noexcept {
  return counted(size);
}
void operator delete(void *block) noexcept { std::free(block); }
void operator delete[](void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t /*size*/) noexcept { std::free(block); }
void operator delete[](void *block, std::size_t /*size*/) noexcept { std::free(block); }
void operator delete(void *block, const std::nothrow_t & /*tag*/) noexcept { std::free(block); }
void operator delete[](void *block, const std::nothrow_t & /*tag*/) noexcept { std::free(block); }

// For GoogleTest's messages, found by argument-dependent lookup.
void PrintTo(const Ending &e, std::ostream *out) {
  *out << "{status " << e.status << ", line " << static_cast<int>(e.say) << ", dies by " << e.die_by
       << ", chain " << e.chain << ", grace " << e.grace << ", abort " << e.abort << "}";
}

namespace {

constexpr int none = undecided;

// Every number is written out as a shell shows it (128 + the signal's number on Linux), not
// computed from the policy's own constants.
struct Row {
  const char *what;
  Happened happened;
  Ending ending; // status, line, dies by, chain, grace, abort
  const char *line;
};

const Row rows[] = {
    // The run's own end: its status, nothing more said, hydra left to its own accounting.
    {"a good run", {Cause::returned, 0, none}, {0, Say::nothing, 0, false, false, false}, ""},
    {"a refusal", {Cause::returned, 2, 2}, {2, Say::nothing, 0, false, false, false}, ""},
    {"the verdict of node 0 on a node whose own status was 0",
     {Cause::returned, 0, 3},
     {3, Say::nothing, 0, false, false, false},
     ""},
    {"a failed write after a wrong sum",
     {Cause::returned, 1, 3},
     {3, Say::nothing, 0, false, false, false},
     ""},
    // A stop signal in MPI's shut-down that did not end soon: the complete run's status, silently.
    {"a Ctrl-C in the shut-down of a good run",
     {Cause::late_stop, 0, none},
     {0, Say::nothing, 0, false, false, false},
     ""},
    {"a Ctrl-C in the shut-down of a refused run",
     {Cause::late_stop, 2, 2},
     {2, Say::nothing, 0, false, false, false},
     ""},
    // The deadline.
    {"the deadline",
     {Cause::deadline, 5, none},
     {4, Say::gave_up, 0, false, true, true},
     "range_sum: node 7 (host c7) gave up after 5 s"},
    {"the deadline after a wrong sum",
     {Cause::deadline, 5, 3},
     {3, Say::nothing, 0, false, false, true},
     ""},
    {"the deadline after a refusal",
     {Cause::deadline, 5, 2},
     {2, Say::nothing, 0, false, false, true},
     ""},
    // Signals that stop a run: death by the signal.
    {"SIGINT",
     {Cause::stop_signal, SIGINT, none},
     {130, Say::stopped, SIGINT, false, true, true},
     "range_sum: node 7 (host c7) stopped by SIGINT"},
    {"SIGTERM",
     {Cause::stop_signal, SIGTERM, none},
     {143, Say::stopped, SIGTERM, false, true, true},
     "range_sum: node 7 (host c7) stopped by SIGTERM"},
    {"SIGXCPU",
     {Cause::stop_signal, SIGXCPU, none},
     {152, Say::stopped, SIGXCPU, false, true, true},
     "range_sum: node 7 (host c7) stopped by SIGXCPU"},
    {"SIGINT after a wrong sum",
     {Cause::stop_signal, SIGINT, 3},
     {3, Say::nothing, 0, false, false, true},
     ""},
    // Crashes: the line, the handler before ours, death by the signal; after a failed outcome,
    // that outcome.
    {"SIGSEGV",
     {Cause::crash, SIGSEGV, none},
     {139, Say::crashed, SIGSEGV, true, false, true},
     "range_sum: node 7 (host c7) crashed with SIGSEGV"},
    {"an abort in the verdict's broadcast after a wrong sum",
     {Cause::crash, SIGABRT, 3},
     {3, Say::crashed, 0, false, false, true},
     "range_sum: node 7 (host c7) crashed with SIGABRT"},
    // A reader that went away: silent, as for any filter.
    {"a lost reader",
     {Cause::lost_reader, 0, none},
     {141, Say::nothing, SIGPIPE, false, false, true},
     ""},
    {"a lost reader during the report of a wrong sum",
     {Cause::lost_reader, 0, 3},
     {3, Say::nothing, 0, false, false, true},
     ""},
    // exit() and quick_exit() from somewhere else.
    {"exit(0) mid-run",
     {Cause::exit_call, 0, none},
     {5, Say::ended_by_exit, 0, false, false, true},
     "range_sum: node 7 (host c7) ended before its run was complete: something called exit(0)"},
    {"exit(7) after a refusal",
     {Cause::exit_call, 7, 2},
     {2, Say::nothing, 0, false, false, true},
     ""},
    {"_exit(0) mid-run",
     {Cause::immediate_exit_call, 0, none},
     {5, Say::ended_by_immediate_exit, 0, false, false, true},
     "range_sum: node 7 (host c7) ended before its run was complete: something called _exit(0)"},
    {"_exit(1) after a wrong sum",
     {Cause::immediate_exit_call, 1, 3},
     {3, Say::nothing, 0, false, false, true},
     ""},
    {"Open MPI's _exit(1) in a failed start-up",
     {Cause::start_failed, 1, none},
     {1, Say::start_failed, 0, false, false, true},
     "range_sum: node 7 (host c7) could not start MPI: the MPI library ended it with status 1 in "
     "its "
     "start-up"},
    {"quick_exit() mid-run",
     {Cause::quick_exit_call, 0, none},
     {5, Say::ended_by_quick_exit, 0, false, false, true},
     "range_sum: node 7 (host c7) ended before its run was complete: something called "
     "quick_exit()"},
    {"quick_exit() after a wrong sum",
     {Cause::quick_exit_call, 0, 3},
     {3, Say::nothing, 0, false, false, true},
     ""},
    // Pairs that --pairs found broken: their own status, no shut-down, hydra asked to end the
    // job; a line only where node 0's word did not come.
    {"broken pairs named by node 0",
     {Cause::broken_pairs, 0, none},
     {7, Say::nothing, 0, false, true, true},
     ""},
    {"no word from node 0 on the pairs",
     {Cause::broken_pairs, 7, none},
     {7, Say::no_pairs_word, 0, false, true, true},
     "range_sum: node 7 (host c7) had no word from node 0 on the check of every pair within 7 s"},
    // What keeps a node from running at all.
    {"MPICH's exit() in a failed start-up",
     {Cause::start_failed, 876203791, none},
     {1, Say::start_failed, 0, false, false, true},
     "range_sum: node 7 (host c7) could not start MPI: the MPI library ended it with status 15 "
     "in its start-up"},
    {"no thread",
     {Cause::no_thread, EAGAIN, none},
     {1, Say::no_thread, 0, false, false, true},
     "range_sum: node 7 (host c7) could not make a thread it needs: Resource temporarily "
     "unavailable"},
};

TEST(EndingPolicy, EveryRow) {
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(how_node_ends(row.happened), row.ending);
  }
}

// What a signal handler runs: the decision and its line, without one allocation.
TEST(EndingPolicy, DecisionAndLineAllocateNothing) {
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    counting = true;
    allocations = 0;
    const Ending ending = how_node_ends(row.happened);
    const Line line = ending_line(ending.say, {7, "c7"}, row.happened.detail);
    counting = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(line.view(), row.line);
  }
}

// A report that could not be written fails a good run as failed output, and leaves a failed
// run's status alone.
static_assert(status_without_report(0) == 1);
static_assert(status_without_report(3) == 3);
static_assert(status_without_report(130) == 130);

// The decision is a constant expression, so it calls nothing that a handler could not.
static_assert(how_node_ends({Cause::crash, SIGSEGV, undecided}).status == 139);
static_assert(how_node_ends({Cause::stop_signal, SIGINT, 3}).status == 3);

TEST(Line, NumbersAndCapacity) {
  Line numbers;
  numbers << std::int64_t{-9223372036854775807 - 1} << " " << 0 << " " << std::int64_t{42};
  EXPECT_EQ(numbers.view(), "-9223372036854775808 0 42");
  Line full;
  for (int i = 0; i < 100; ++i) {
    full << "0123456789";
  }
  EXPECT_EQ(full.view().size(), Line::capacity);
  EXPECT_EQ(full.view().substr(470), "0123456789");
}

} // namespace
