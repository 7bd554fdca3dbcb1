#include "parse_argument.hpp"
#include "run_environment.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <utility>

namespace {

using Environment = std::map<std::string, std::string>;

struct WorldCase {
  const char *what;
  Environment environment;
  bool known;
  std::int64_t size, rank;
  const char *size_name;
};

// What each launcher was seen to set (Open MPI 4.1.4's mpiexec, MPICH 4.0.2's hydra, Slurm
// 22.05's srun with and without an MPI plugin, its batch script and salloc shell), trimmed to
// the variables that matter and the ones that could mislead.
const WorldCase world_cases[] = {
    {"by hand", {{"HOME", "/root"}}, false, 1, 0, ""},
    {"Open MPI mpiexec",
     {{"OMPI_COMM_WORLD_SIZE", "4"}, {"OMPI_COMM_WORLD_RANK", "3"}, {"PMIX_RANK", "3"}},
     true,
     4,
     3,
     "OMPI_COMM_WORLD_SIZE"},
    {"hydra", {{"PMI_SIZE", "6"}, {"PMI_RANK", "0"}, {"PMI_FD", "7"}}, true, 6, 0, "PMI_SIZE"},
    {"srun without a plugin",
     {{"SLURM_STEP_NUM_TASKS", "3"}, {"SLURM_PROCID", "1"}, {"SLURM_NTASKS", "3"}},
     true,
     3,
     1,
     "SLURM_STEP_NUM_TASKS"},
    {"srun --mpi=pmi2",
     {{"SLURM_STEP_NUM_TASKS", "2"}, {"SLURM_PROCID", "1"}, {"PMI_SIZE", "2"}, {"PMI_RANK", "1"}},
     true,
     2,
     1,
     "PMI_SIZE"},
    {"batch script outside srun", {{"SLURM_NTASKS", "4"}, {"SLURM_PROCID", "0"}}, false, 1, 0, ""},
    {"salloc shell", {{"SLURM_NTASKS", "4"}}, false, 1, 0, ""},
    {"Open MPI mpiexec in a batch job",
     {{"SLURM_NTASKS", "4"},
      {"SLURM_PROCID", "0"},
      {"OMPI_COMM_WORLD_SIZE", "4"},
      {"OMPI_COMM_WORLD_RANK", "2"}},
     true,
     4,
     2,
     "OMPI_COMM_WORLD_SIZE"},
    {"hydra in an srun step",
     {{"SLURM_STEP_NUM_TASKS", "1"}, {"SLURM_PROCID", "0"}, {"PMI_SIZE", "8"}, {"PMI_RANK", "5"}},
     true,
     8,
     5,
     "PMI_SIZE"},
    {"size not a number falls through",
     {{"OMPI_COMM_WORLD_SIZE", "four"},
      {"OMPI_COMM_WORLD_RANK", "1"},
      {"PMI_SIZE", "2"},
      {"PMI_RANK", "1"}},
     true,
     2,
     1,
     "PMI_SIZE"},
    {"rank not below the size", {{"PMI_SIZE", "2"}, {"PMI_RANK", "2"}}, false, 1, 0, ""},
    {"size zero", {{"PMI_SIZE", "0"}, {"PMI_RANK", "0"}}, false, 1, 0, ""},
    {"rank missing", {{"OMPI_COMM_WORLD_SIZE", "2"}}, false, 1, 0, ""},
    {"signed or blank values", {{"PMI_SIZE", "+2"}, {"PMI_RANK", " 1"}}, false, 1, 0, ""},
    {"past 32 bits", {{"PMI_SIZE", "2147483648"}, {"PMI_RANK", "0"}}, false, 1, 0, ""},
    {"the largest world",
     {{"PMI_SIZE", "2147483647"}, {"PMI_RANK", "2147483646"}},
     true,
     2147483647,
     2147483646,
     "PMI_SIZE"},
};

class WorldTable : public testing::TestWithParam<WorldCase> {};

TEST_P(WorldTable, ReadsTheNearestLauncher) {
  const WorldCase &c = GetParam();
  const auto lookup = [&c](const char *name) -> const char * {
    const auto found = c.environment.find(name);
    return found == c.environment.end() ? nullptr : found->second.c_str();
  };
  const LaunchedWorld world = launched_world(lookup);
  EXPECT_EQ(world.known, c.known);
  EXPECT_EQ(world.size, c.size);
  EXPECT_EQ(world.rank, c.rank);
  EXPECT_STREQ(world.size_name, c.size_name);
}

void PrintTo(const WorldCase &c, std::ostream *os) { *os << c.what; }

INSTANTIATE_TEST_SUITE_P(Launchers, WorldTable, testing::ValuesIn(world_cases));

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
      const bool same = a.status == b.status && a.value == b.value;
      EXPECT_EQ(argument_key(a) == argument_key(b), same) << a.value << " vs " << b.value;
    }
  }
  // Node 0 names the lowest and highest key: any N sorts below a refused reading.
  EXPECT_LT(argument_key({ArgumentStatus::ok, 2147483647}),
            argument_key({ArgumentStatus::out_of_range, 0}));
  EXPECT_LT(argument_key({ArgumentStatus::out_of_range, 0}),
            argument_key({ArgumentStatus::missing, 0}));
}

} // namespace
