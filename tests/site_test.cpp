#include "site/about.hpp"
#include "site/facts.hpp"
#include "site/options.hpp"
#include "site/placement.hpp"
#include "site/slurm.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// --- The command line, by GNU's conventions, beside atoi's N ---

struct LineCase {
  std::vector<const char *> args; // after the program's name
  const char *n;                  // N's text, or null
  bool help, version, hosts;
  const char *report;
  std::int64_t timeout;
  OptionProblem problem;
  const char *problem_text;
};

constexpr auto none = OptionProblem::none;

const LineCase line_cases[] = {
    {{"10"}, "10", false, false, false, nullptr, -1, none, ""},
    {{}, nullptr, false, false, false, nullptr, -1, none, ""},
    // Everything atoi reads as a number, or as 0, stays N.
    {{"-5"}, "-5", false, false, false, nullptr, -1, none, ""},
    {{"+42"}, "+42", false, false, false, nullptr, -1, none, ""},
    {{"  7"}, "  7", false, false, false, nullptr, -1, none, ""},
    {{"12abc"}, "12abc", false, false, false, nullptr, -1, none, ""},
    {{"abc"}, "abc", false, false, false, nullptr, -1, none, ""},
    {{"-2147483648"}, "-2147483648", false, false, false, nullptr, -1, none, ""},
    {{"--5"}, "--5", false, false, false, nullptr, -1, none, ""},
    {{"-"}, "-", false, false, false, nullptr, -1, none, ""},
    {{"-h"}, "-h", false, false, false, nullptr, -1, none, ""},
    // Later operands are ignored, as before.
    {{"10", "20"}, "10", false, false, false, nullptr, -1, none, ""},
    {{"--help"}, nullptr, true, false, false, nullptr, -1, none, ""},
    {{"--version", "10"}, "10", false, true, false, nullptr, -1, none, ""},
    {{"--hosts", "10"}, "10", false, false, true, nullptr, -1, none, ""},
    {{"10", "--hosts"}, "10", false, false, true, nullptr, -1, none, ""},
    {{"--timeout=5", "10"}, "10", false, false, false, nullptr, 5, none, ""},
    {{"--timeout", "5", "10"}, "10", false, false, false, nullptr, 5, none, ""},
    {{"--timeout=0", "10"}, "10", false, false, false, nullptr, 0, none, ""},
    {{"--timeout=2147483647", "1"}, "1", false, false, false, nullptr, 2147483647, none, ""},
    {{"--report=r.json", "10"}, "10", false, false, false, "r.json", -1, none, ""},
    {{"--report", "r.xml", "10"}, "10", false, false, false, "r.xml", -1, none, ""},
    {{"--report="}, nullptr, false, false, false, "", -1, none, ""},
    // "--" ends the options: what follows is an operand, even an option's look-alike.
    {{"--", "--hosts"}, "--hosts", false, false, false, nullptr, -1, none, ""},
    {{"--hosts", "--", "-5"}, "-5", false, false, true, nullptr, -1, none, ""},
    // Refused, with the first problem and what it is with.
    {{"--word", "10"}, "10", false, false, false, nullptr, -1, OptionProblem::unknown, "--word"},
    {{"--word=x"}, nullptr, false, false, false, nullptr, -1, OptionProblem::unknown, "--word"},
    {{"--Hosts"}, nullptr, false, false, false, nullptr, -1, OptionProblem::unknown, "--Hosts"},
    {{"--hosts=yes"},
     nullptr,
     false,
     false,
     true,
     nullptr,
     -1,
     OptionProblem::takes_none,
     "--hosts"},
    {{"--timeout"},
     nullptr,
     false,
     false,
     false,
     nullptr,
     -1,
     OptionProblem::needs_value,
     "--timeout"},
    {{"10", "--report"},
     "10",
     false,
     false,
     false,
     nullptr,
     -1,
     OptionProblem::needs_value,
     "--report"},
    {{"--timeout=5s", "10"},
     "10",
     false,
     false,
     false,
     nullptr,
     -1,
     OptionProblem::bad_timeout,
     "5s"},
    {{"--timeout=-1"}, nullptr, false, false, false, nullptr, -1, OptionProblem::bad_timeout, "-1"},
    {{"--timeout=2147483648"},
     nullptr,
     false,
     false,
     false,
     nullptr,
     -1,
     OptionProblem::bad_timeout,
     "2147483648"},
    {{"--timeout="}, nullptr, false, false, false, nullptr, -1, OptionProblem::bad_timeout, ""},
    {{"--word", "--help"},
     nullptr,
     true,
     false,
     false,
     nullptr,
     -1,
     OptionProblem::unknown,
     "--word"},
};

TEST(CommandLine, Table) {
  for (const LineCase &c : line_cases) {
    std::vector<const char *> argv = {"range_sum"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char *arg : c.args) {
      shown += std::string("'") + arg + "' ";
    }
    SCOPED_TRACE(shown);
    const CommandLine line = read_command_line(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.n_text == nullptr, c.n == nullptr);
    if (line.n_text != nullptr && c.n != nullptr) {
      EXPECT_STREQ(line.n_text, c.n);
    }
    EXPECT_EQ(line.help, c.help);
    EXPECT_EQ(line.version, c.version);
    EXPECT_EQ(line.hosts, c.hosts);
    EXPECT_EQ(line.report == nullptr, c.report == nullptr);
    if (line.report != nullptr && c.report != nullptr) {
      EXPECT_STREQ(line.report, c.report);
    }
    EXPECT_EQ(line.timeout, c.timeout);
    EXPECT_EQ(line.problem, c.problem);
    EXPECT_EQ(line.problem_text, c.problem_text);
  }
}

// Two nodes' options compare equal exactly when they were given the same ones.
TEST(CommandLine, OptionsKey) {
  const auto key = [](std::vector<const char *> args) {
    args.insert(args.begin(), "range_sum");
    return options_key(read_command_line(static_cast<int>(args.size()), args.data()));
  };
  EXPECT_EQ(key({"10"}), key({"20"}));
  EXPECT_EQ(key({"--hosts", "10"}), key({"10", "--hosts"}));
  EXPECT_EQ(key({"--timeout=5"}), key({"--timeout", "5"}));
  EXPECT_EQ(key({"--report=a.json"}), key({"--report=b.xml"})); // node 0 alone writes it
  EXPECT_NE(key({"10"}), key({"--hosts", "10"}));
  EXPECT_NE(key({"--timeout=0"}), key({"10"}));
  EXPECT_NE(key({"--timeout=5"}), key({"--timeout=6"}));
  EXPECT_NE(key({"--report=r"}), key({"--hosts"}));
  const SharedOptions shared = options_from_key(key({"--timeout=7", "--hosts", "--report=r"}));
  EXPECT_EQ(shared.timeout, 7);
  EXPECT_TRUE(shared.hosts);
  EXPECT_TRUE(shared.report);
  EXPECT_EQ(options_from_key(key({})).timeout, -1);
}

TEST(About, LibraryFamily) {
  EXPECT_EQ(family_of_library("Open MPI v4.1.4, package: Debian OpenMPI, ident: 4.1.4"),
            MpiFamily::open_mpi);
  EXPECT_EQ(family_of_library("MPICH Version:      4.0.2"), MpiFamily::mpich);
  EXPECT_EQ(family_of_library("Intel(R) MPI Library 2021.6"), MpiFamily::unknown);
  EXPECT_EQ(family_of_library(""), MpiFamily::unknown);
}

// --- A Slurm step's plan ---

TEST(Slurm, TasksOnNode) {
  struct Case {
    const char *text;
    std::int64_t node, tasks;
  };
  const Case cases[] = {
      {"4", 0, 4},       {"4", 1, -1},       {"2(x3),1", 0, 2}, {"2(x3),1", 2, 2},
      {"2(x3),1", 3, 1}, {"2(x3),1", 4, -1}, {"1,3,2", 1, 3},   {"16(x4)", 3, 16},
      {"2(x3", 0, -1},   {"x", 0, -1},       {"2(x0)", 0, -1},  {"", 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tasks_on_node(c.text, c.node), c.tasks);
  }
}

TEST(Slurm, HostLists) {
  const std::map<std::string, std::vector<std::string>> cases = {
      {"c1", {"c1"}},
      {"c[1-3]", {"c1", "c2", "c3"}},
      {"c[1-2,5],login", {"c1", "c2", "c5", "login"}},
      {"n[08-10]", {"n08", "n09", "n10"}},
      {"a,b[1,3]", {"a", "b1", "b3"}},
      {"sh4133h[1-4]", {"sh4133h1", "sh4133h2", "sh4133h3", "sh4133h4"}},
      {"c[3-1]", {}},
      {"c[1-2", {}},
      {"c[1-2]x", {}},
      {",", {}},
  };
  for (const auto &[list, hosts] : cases) {
    SCOPED_TRACE(list);
    EXPECT_EQ(expand_host_list(list), hosts);
  }
}

TEST(Slurm, PlannedNodes) {
  struct Case {
    const char *per_node, *distribution;
    int tasks;
    std::vector<int> nodes;
  };
  const Case cases[] = {
      // Block: each node's tasks together, in host order.
      {"2(x3)", "block", 6, {0, 0, 1, 1, 2, 2}},
      {"2(x3)", "", 6, {0, 0, 1, 1, 2, 2}},
      {"2(x3)", "block:cyclic", 6, {0, 0, 1, 1, 2, 2}},
      // Cyclic: one task a node in turn, a node that is full passed over.
      {"2(x3)", "cyclic", 6, {0, 1, 2, 0, 1, 2}},
      {"3,1", "cyclic", 4, {0, 1, 0, 0}},
      {"4(x4)", "cyclic:block", 16, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},
      // Not checked: another distribution, or counts that do not add up.
      {"2(x2)", "plane=2", 4, {}},
      {"2(x2)", "arbitrary", 4, {}},
      {"2(x2)", "block", 5, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.per_node) + " " + c.distribution);
    EXPECT_EQ(planned_nodes(c.per_node, c.distribution, c.tasks), c.nodes);
  }
}

// --- Where the nodes ran ---

NodeFacts facts(const char *host, int launcher_rank, int local_rank, int local_size,
                std::int64_t startup_us = 100000, const char *cpus = "0-3") {
  NodeFacts node;
  set_text(node.host, host);
  set_text(node.cpus, cpus);
  node.launcher_rank = launcher_rank;
  node.local_rank = local_rank;
  node.local_size = local_size;
  node.startup_us = startup_us;
  return node;
}

TEST(Placement, Misplaced) {
  const SlurmPlan no_plan{};
  const SlurmPlan two_by_block{{"a", "b"}, {0, 0, 1, 1}};
  const SlurmPlan two_by_cyclic{{"a", "b"}, {0, 1, 0, 1}};
  struct Case {
    const char *what;
    std::vector<NodeFacts> nodes;
    const SlurmPlan &plan;
    std::string problem;
  };
  const Case cases[] = {
      {"two hosts, two nodes each",
       {facts("a", 0, 0, 2), facts("a", 1, 1, 2), facts("b", 2, 0, 2), facts("b", 3, 1, 2)},
       no_plan,
       ""},
      {"nothing known of local ranks", {facts("a", 0, -1, -1), facts("a", 1, -1, -1)}, no_plan, ""},
      {"two nodes with one local rank",
       {facts("a", 0, 0, 2), facts("a", 1, 0, 2)},
       no_plan,
       "node 1 (host a) has the local rank 0 of another node of its host: the launcher's "
       "layout does not match the hosts"},
      {"a host that has more nodes than the launcher says",
       {facts("a", 0, 0, 1), facts("a", 1, 1, 1)},
       no_plan,
       "node 0 (host a) has the local rank 0 of 1 on its host, which has 2 of the run's nodes: "
       "the launcher placed it elsewhere"},
      {"a local rank past its host's nodes",
       {facts("a", 0, 0, -1), facts("b", 1, 1, -1)},
       no_plan,
       "node 1 (host b) has the local rank 1 on its host, which has 1 of the run's nodes: the "
       "launcher placed it elsewhere"},
      {"Slurm, block, as planned",
       {facts("a", 0, 0, 2), facts("a", 1, 1, 2), facts("b", 2, 0, 2), facts("b", 3, 1, 2)},
       two_by_block,
       ""},
      {"Slurm, cyclic, as planned",
       {facts("a", 0, 0, 2), facts("b", 1, 0, 2), facts("a", 2, 1, 2), facts("b", 3, 1, 2)},
       two_by_cyclic,
       ""},
      {"Slurm, block run where the plan says cyclic",
       {facts("a", 0, 0, 2), facts("a", 1, 1, 2), facts("b", 2, 0, 2), facts("b", 3, 1, 2)},
       two_by_cyclic,
       "node 1 (host a) is not where the step's plan puts it: it should be on host b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(misplaced(c.nodes, c.plan), c.problem);
  }
}

TEST(Placement, HostLines) {
  const std::vector<NodeFacts> nodes = {facts("a", 0, 0, 2, 210000, "0"),
                                        facts("b", 1, 0, 1, 1234000, "0-7"),
                                        facts("a", 2, 1, 2, 250000, "1")};
  const std::vector<std::string> expected = {
      "Host a: node 0 (CPUs 0, local rank 0), node 2 (CPUs 1, local rank 1)",
      "Host b: node 1 (CPUs 0-7, local rank 0)",
      "The slowest start-up: host b, node 1, 1.23 s (the fastest 0.21 s)",
  };
  EXPECT_EQ(host_lines(nodes), expected);
}

TEST(Placement, SlurmPlanFromTheEnvironment) {
  const std::map<std::string, std::string> step = {{"SLURM_STEP_NODELIST", "c[1-2]"},
                                                   {"SLURM_STEP_TASKS_PER_NODE", "2(x2)"},
                                                   {"SLURM_DISTRIBUTION", "cyclic"}};
  const auto lookup = [&step](const char *name) -> const char * {
    const auto found = step.find(name);
    return found == step.end() ? nullptr : found->second.c_str();
  };
  const SlurmPlan plan = slurm_plan(lookup, 4);
  EXPECT_EQ(plan.hosts, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(plan.node_of_task, (std::vector<int>{0, 1, 0, 1}));
  EXPECT_TRUE(slurm_plan(lookup, 5).hosts.empty());
  EXPECT_TRUE(slurm_plan([](const char *) -> const char * { return nullptr; }, 4).hosts.empty());
}

TEST(Facts, LocalPlacementByLauncher) {
  struct Case {
    const char *what;
    std::map<std::string, std::string> environment;
    LaunchedWorld launched;
    int local_rank, local_size, slurm_node;
  };
  const Case cases[] = {
      {"Open MPI",
       {{"OMPI_COMM_WORLD_LOCAL_RANK", "1"}, {"OMPI_COMM_WORLD_LOCAL_SIZE", "2"}},
       {true, 4, 3, "OMPI_COMM_WORLD_SIZE", -1},
       1,
       2,
       -1},
      {"hydra",
       {{"MPI_LOCALRANKID", "0"}, {"MPI_LOCALNRANKS", "3"}},
       {true, 6, 0, "PMI_SIZE", -1},
       0,
       3,
       -1},
      {"srun",
       {{"SLURM_LOCALID", "1"}, {"SLURM_NODEID", "2"}, {"SLURM_STEP_TASKS_PER_NODE", "2(x2),3"}},
       {true, 7, 5, "SLURM_STEP_NUM_TASKS", -1},
       1,
       3,
       2},
      {"by hand", {}, {false, 1, 0, "", -1}, -1, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto lookup = [&c](const char *name) -> const char * {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    NodeFacts node;
    read_local_placement(lookup, c.launched, node);
    EXPECT_EQ(node.local_rank, c.local_rank);
    EXPECT_EQ(node.local_size, c.local_size);
    EXPECT_EQ(node.slurm_node, c.slurm_node);
  }
}

TEST(Facts, CpuLists) {
  const auto listed = [](std::vector<int> cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) {
      CPU_SET(static_cast<std::size_t>(cpu), &set);
    }
    std::array<char, 64> text{};
    write_cpu_list(set, text);
    return std::string(text_of(text));
  };
  EXPECT_EQ(listed({}), "none");
  EXPECT_EQ(listed({0}), "0");
  EXPECT_EQ(listed({0, 1, 2, 3, 8, 10, 11}), "0-3,8,10-11");
  std::vector<int> every_other;
  for (int cpu = 0; cpu < 200; cpu += 2) {
    every_other.push_back(cpu);
  }
  const std::string cut = listed(every_other);
  EXPECT_EQ(cut.size(), 63U);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
}

} // namespace
