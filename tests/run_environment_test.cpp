/*
 * Checks how a launcher's traces are read: the world's size and rank, the first rank of an MPMD
 * group, which left-out copy speaks, the timeout's text, and the key by which readings of N are
 * compared. No launcher has to run, because launched_world takes its variables through a lookup
 * function and each row of world_cases supplies a map for it. The other tests loop over small
 * tables of their own. Where nothing usable is found, the expected answer is not an error but a
 * world of size 1 with rank 0 and an empty variable name.
 */
#include "core/argument.hpp"
#include "core/launcher.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Environment = std::map<std::string, std::string>;

// The family and the environment go in; the remaining fields are what launched_world must return
// for them.
struct WorldCase {
  const char *what;
  // Settles which launcher is believed when two have left their variables. With
  // OMPI_COMM_WORLD_SIZE and PMI_SIZE both set, an Open MPI build takes the first and an MPICH
  // build the second; with one set alone, either build takes that one.
  MpiFamily family; // what the binary was built with
  Environment environment;
  bool known;
  std::int64_t size, rank;
  // The variable the size was read from. It shows which launcher was believed even where two of
  // them give the same size.
  const char *size_name;
  // The first rank of the process's group on an MPMD line, or -1 where the groups are not known.
  // Counts "2 2 1" start groups at ranks 0, 2 and 4, so rank 3 gives 2. It comes last so that most
  // rows can leave it out.
  std::int64_t group_first = -1;
};

constexpr MpiFamily ompi = MpiFamily::open_mpi;
constexpr MpiFamily mpich = MpiFamily::mpich;

// What each launcher was seen to set (Open MPI 4.1.4's mpiexec, MPICH 4.0.2's hydra, Slurm
// 22.05's srun with and without an MPI plugin, its batch script and salloc shell), trimmed to
// the variables that matter and the ones that could mislead.
const WorldCase world_cases[] = {
    {"by hand", ompi, {{"HOME", "/root"}}, false, 1, 0, ""},
    {"Open MPI mpiexec",
     ompi,
     {{"OMPI_COMM_WORLD_SIZE", "4"}, {"OMPI_COMM_WORLD_RANK", "3"}, {"PMIX_RANK", "3"}},
     true,
     4,
     3,
     "OMPI_COMM_WORLD_SIZE"},
    {"hydra",
     mpich,
     {{"PMI_SIZE", "6"}, {"PMI_RANK", "0"}, {"PMI_FD", "7"}},
     true,
     6,
     0,
     "PMI_SIZE"},
    {"an Open MPI binary under hydra",
     ompi,
     {{"PMI_SIZE", "3"}, {"PMI_RANK", "2"}, {"PMI_FD", "7"}},
     true,
     3,
     2,
     "PMI_SIZE"},
    {"an MPICH binary under Open MPI's mpiexec",
     mpich,
     {{"OMPI_COMM_WORLD_SIZE", "3"}, {"OMPI_COMM_WORLD_RANK", "1"}},
     true,
     3,
     1,
     "OMPI_COMM_WORLD_SIZE"},
    {"srun without a plugin",
     mpich,
     {{"SLURM_STEP_NUM_TASKS", "3"}, {"SLURM_PROCID", "1"}, {"SLURM_NTASKS", "3"}},
     true,
     3,
     1,
     "SLURM_STEP_NUM_TASKS"},
    {"srun --mpi=pmi2",
     mpich,
     {{"SLURM_STEP_NUM_TASKS", "2"}, {"SLURM_PROCID", "1"}, {"PMI_SIZE", "2"}, {"PMI_RANK", "1"}},
     true,
     2,
     1,
     "PMI_SIZE"},
    {"batch script outside srun",
     ompi,
     {{"SLURM_NTASKS", "4"}, {"SLURM_PROCID", "0"}},
     false,
     1,
     0,
     ""},
    {"salloc shell", mpich, {{"SLURM_NTASKS", "4"}}, false, 1, 0, ""},
    {"a shell of srun --pty in an allocation of 4, by hand",
     mpich,
     {{"SLURM_STEP_NUM_TASKS", "4"}, {"SLURM_PROCID", "0"}, {"SLURM_PTY_PORT", "40213"}},
     false,
     1,
     0,
     ""},
    {"hydra started from an srun --pty shell",
     mpich,
     {{"SLURM_STEP_NUM_TASKS", "4"},
      {"SLURM_PROCID", "0"},
      {"SLURM_PTY_PORT", "40213"},
      {"PMI_SIZE", "8"},
      {"PMI_RANK", "7"}},
     true,
     8,
     7,
     "PMI_SIZE"},
    {"Open MPI mpiexec in a batch job",
     ompi,
     {{"SLURM_NTASKS", "4"},
      {"SLURM_PROCID", "0"},
      {"OMPI_COMM_WORLD_SIZE", "4"},
      {"OMPI_COMM_WORLD_RANK", "2"}},
     true,
     4,
     2,
     "OMPI_COMM_WORLD_SIZE"},
    {"hydra in an srun step",
     mpich,
     {{"SLURM_STEP_NUM_TASKS", "1"}, {"SLURM_PROCID", "0"}, {"PMI_SIZE", "8"}, {"PMI_RANK", "5"}},
     true,
     8,
     5,
     "PMI_SIZE"},
    // A job started from inside another keeps the outer launcher's variables.
    {"hydra inside an Open MPI job",
     mpich,
     {{"OMPI_COMM_WORLD_SIZE", "4"},
      {"OMPI_COMM_WORLD_RANK", "0"},
      {"PMI_SIZE", "2"},
      {"PMI_RANK", "1"}},
     true,
     2,
     1,
     "PMI_SIZE"},
    {"Open MPI's mpiexec inside a hydra job",
     ompi,
     {{"OMPI_COMM_WORLD_SIZE", "3"},
      {"OMPI_COMM_WORLD_RANK", "2"},
      {"PMI_SIZE", "8"},
      {"PMI_RANK", "0"}},
     true,
     3,
     2,
     "OMPI_COMM_WORLD_SIZE"},
    {"an MPMD line under Open MPI's mpiexec names the groups",
     mpich,
     {{"OMPI_COMM_WORLD_SIZE", "5"},
      {"OMPI_COMM_WORLD_RANK", "3"},
      {"OMPI_APP_CTX_NUM_PROCS", "2 2 1"}},
     true,
     5,
     3,
     "OMPI_COMM_WORLD_SIZE",
     2},
    {"groups that do not add up to the size are not trusted",
     mpich,
     {{"OMPI_COMM_WORLD_SIZE", "4"},
      {"OMPI_COMM_WORLD_RANK", "3"},
      {"OMPI_APP_CTX_NUM_PROCS", "2 3"}},
     true,
     4,
     3,
     "OMPI_COMM_WORLD_SIZE"},
    {"size not a number falls through",
     ompi,
     {{"OMPI_COMM_WORLD_SIZE", "four"},
      {"OMPI_COMM_WORLD_RANK", "1"},
      {"PMI_SIZE", "2"},
      {"PMI_RANK", "1"}},
     true,
     2,
     1,
     "PMI_SIZE"},
    {"rank not below the size", mpich, {{"PMI_SIZE", "2"}, {"PMI_RANK", "2"}}, false, 1, 0, ""},
    {"size zero", mpich, {{"PMI_SIZE", "0"}, {"PMI_RANK", "0"}}, false, 1, 0, ""},
    {"rank missing", ompi, {{"OMPI_COMM_WORLD_SIZE", "2"}}, false, 1, 0, ""},
    {"signed or blank values", mpich, {{"PMI_SIZE", "+2"}, {"PMI_RANK", " 1"}}, false, 1, 0, ""},
    {"past 32 bits", mpich, {{"PMI_SIZE", "2147483648"}, {"PMI_RANK", "0"}}, false, 1, 0, ""},
    {"the largest world",
     mpich,
     {{"PMI_SIZE", "2147483647"}, {"PMI_RANK", "2147483646"}},
     true,
     2147483647,
     2147483646,
     "PMI_SIZE"},
};

class WorldTable : public testing::TestWithParam<WorldCase> {};

TEST_P(WorldTable, ReadsTheNearestLauncher) {
  const WorldCase &c = GetParam();
  // Behaves like getenv: null for a name that is not set. The pointer leads into the case's own
  // map, which outlives the call.
  const auto lookup = [&c](const char *name) -> const char * {
    const auto found = c.environment.find(name);
    return found == c.environment.end() ? nullptr : found->second.c_str();
  };
  const LaunchedWorld world = launched_world(lookup, c.family);
  EXPECT_EQ(world.known, c.known);
  EXPECT_EQ(world.size, c.size);
  EXPECT_EQ(world.rank, c.rank);
  // Compared as text, since two equal literals need not have the same address.
  EXPECT_STREQ(world.size_name, c.size_name);
  EXPECT_EQ(world.group_first, c.group_first);
}

// A failing case is shown by its description; the default would print the struct's bytes.
void PrintTo(const WorldCase &c, std::ostream *os) { *os << c.what; }

INSTANTIATE_TEST_SUITE_P(Launchers, WorldTable, testing::ValuesIn(world_cases));

// Counts are read as numbers with exactly one space between them. For "1 2 1" the groups are rank
// 0, ranks 1 and 2, and rank 3, so rank 2 gives 1 and rank 3 gives 3.
TEST(GroupFirstRank, FindsTheGroupOfARank) {
  struct Case {
    const char *counts;
    std::int64_t size, rank, first;
  };
  // The rows with -1 cover the refusals: no text, counts that add up to less or more than the
  // size, a doubled or trailing space, an empty group, another separator, a count too large, and a
  // rank equal to the size.
  const Case cases[] = {
      {"4", 4, 3, 0},      {"2 2", 4, 1, 0},  {"2 2", 4, 2, 2},          {"1 2 1", 4, 3, 3},
      {"1 2 1", 4, 2, 1},  {"3 1", 4, 3, 3},  {nullptr, 4, 0, -1},       {"", 4, 0, -1},
      {"2 1", 4, 3, -1},   {"2 3", 4, 1, -1}, {"2  2", 4, 2, -1},        {"2 2 ", 4, 2, -1},
      {"2 0 2", 4, 2, -1}, {"2,2", 4, 2, -1}, {"99999999999", 4, 0, -1}, {"2 2", 4, 4, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(group_first_rank(c.counts, c.size, c.rank), c.first)
        << (c.counts == nullptr ? "(unset)" : c.counts) << " rank " << c.rank;
  }
}

// Of the copies that MPI left out of the world, exactly one speaks, wherever they stand on an MPMD
// line: each layout lists its groups in order, as (count, outside the world).
TEST(SplitLaunch, OneCopySpeaks) {
  using Layout = std::vector<std::pair<std::int64_t, bool>>;
  struct Case {
    const char *what;
    bool groups_named; // Open MPI's launcher names the groups; hydra tells only a group's index
    Layout layout;
  };
  const Case cases[] = {
      {"named: one group", true, {{3, true}}},
      {"named: a later group", true, {{2, false}, {2, true}}},
      {"named: the first group", true, {{2, true}, {2, false}}},
      {"named: a middle group", true, {{1, false}, {2, true}, {1, false}}},
      {"index: one group", false, {{3, true}}},
      {"index: the last group", false, {{2, false}, {2, true}}},
      {"index: the first group", false, {{2, true}, {2, false}}},
      {"index: the last of three", false, {{1, false}, {1, false}, {2, true}}},
  };
  for (const Case &c : cases) {
    // The size counts the copies of every group, in the world or not, as the launcher would.
    std::int64_t size = 0;
    for (const auto &group : c.layout) {
      size += group.first;
    }
    int speakers = 0;
    std::int64_t first = 0;
    for (std::size_t index = 0; index < c.layout.size(); ++index) {
      const auto [count, outside] = c.layout[index];
      // `outside` in the condition ends the loop at once for a group that did join the world, so
      // only left-out copies are asked. In the layout 1, 2, 1 with the middle group outside, those
      // are ranks 1 and 2.
      for (std::int64_t rank = first; rank < first + count && outside; ++rank) {
        // Just one of the two hints is given at a time: the group's first rank here, or the
        // group's index in the call below, with -1 for the other.
        const LaunchedWorld launched{true, size, rank, "X", c.groups_named ? first : -1};
        speakers +=
            speaks_for_split_launch(launched, c.groups_named ? -1 : std::int64_t(index)) ? 1 : 0;
      }
      // Ranks run on from group to group, so this moves past groups inside the world too.
      first += count;
    }
    // With no speaker the user would learn nothing; with two, the message would come twice.
    EXPECT_EQ(speakers, 1) << c.what;
  }
}

// Stricter than the reading of N, which takes "12abc" as 12: here one character that is not a
// digit gives -1, as does a number past 2147483647. An unset or empty text reads as 0.
TEST(ParseTimeout, AcceptsWholeSecondsOnly) {
  const std::pair<const char *, std::int64_t> cases[] = {
      {nullptr, 0},       {"", 0},
      {"0", 0},           {"5", 5},
      {"007", 7},         {"2147483647", 2147483647},
      {"2147483648", -1}, {"99999999999999999999", -1},
      {"-1", -1},         {"+5", -1},
      {" 5", -1},         {"5 ", -1},
      {"5s", -1},         {"1.5", -1},
      {"0x10", -1},       {"abc", -1},
  };
  for (const auto &[text, seconds] : cases) {
    EXPECT_EQ(parse_timeout(text), seconds) << (text == nullptr ? "(unset)" : text);
  }
}

// Each reading must survive the way to its key and back, and two keys must be equal only where
// both status and value are. The inner loop compares each reading with itself too.
TEST(ArgumentKey, EqualExactlyForTheSameReading) {
  const ParsedArgument readings[] = {
      {ArgumentStatus::ok, 0},
      {ArgumentStatus::ok, 10},
      {ArgumentStatus::ok, -10},
      {ArgumentStatus::ok, 2147483647},
      {ArgumentStatus::ok, -2147483647 - 1},
      {ArgumentStatus::out_of_range, 0},
      {ArgumentStatus::missing, 0},
  };
  for (const ParsedArgument &a : readings) {
    const ParsedArgument back = argument_from_key(argument_key(a));
    EXPECT_EQ(back.status, a.status);
    EXPECT_EQ(back.value, a.value);
    for (const ParsedArgument &b : readings) {
      // Three of the readings have the value 0 and differ in status alone, so a key made from the
      // value alone would fail here.
      const bool same = a.status == b.status && a.value == b.value;
      EXPECT_EQ(argument_key(a) == argument_key(b), same) << a.value << " vs " << b.value;
    }
  }
  // Node 0 names the lowest and highest key: any N sorts below a refused reading.
  EXPECT_LT(argument_key({ArgumentStatus::ok, 2147483647}),
            argument_key({ArgumentStatus::out_of_range, 0}));
  // A missing argument sorts above everything else, so it shows in the highest key even when
  // another node's N is out of range.
  EXPECT_LT(argument_key({ArgumentStatus::out_of_range, 0}),
            argument_key({ArgumentStatus::missing, 0}));
}

} // namespace
