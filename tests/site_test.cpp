/*
 * Checks what a run works out around its sums: the command line, the MPI family named in a
 * library's text, a Slurm step's plan, where the nodes ran, and which pairs of nodes to test and
 * what to say of them. Most tests walk a table and put the case into a SCOPED_TRACE, so a failure
 * names its row. Environments come from maps through lookup functions and nodes' facts from the
 * helpers facts() and on_host(), so neither Slurm nor MPI has to run. Messages are compared whole,
 * so a change of their wording must be made here too.
 */
#include "core/about.hpp"
#include "core/facts.hpp"
#include "core/options.hpp"
#include "core/pair_plan.hpp"
#include "core/placement.hpp"
#include "core/slurm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// --- The command line, by GNU's conventions, beside atoi's N ---

struct LineCase {
  // The texts are string literals, so pointers to them stay valid after the vector is gone.
  std::vector<const char *> args; // after the program's name
  const char *n;                  // N's text, or null
  bool help, version, hosts;
  const char *report;
  // -1 where the option is not given or its value is refused, which keeps both apart from an
  // explicit --timeout=0.
  std::int64_t timeout;
  // The first problem found. Reading goes on after it: with --word and then --help, the problem is
  // the unknown --word, yet help is still true.
  OptionProblem problem;
  // The option's name without its value, as "--word" for --word=x; for a bad timeout it is the
  // value itself, as "5s".
  const char *problem_text;
};

constexpr auto none = OptionProblem::none;

// Each row gives the arguments, N's text, help, version, hosts, the report's file, the timeout,
// the problem and its text. In these rows two dashes and a letter make an option, so --word is
// refused while -h, --5 and a single dash remain N.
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
    // An empty FILE is no file: refused, as a missing one is.
    {{"--report="},
     nullptr,
     false,
     false,
     false,
     nullptr,
     -1,
     OptionProblem::needs_value,
     "--report"},
    {{"--name=", "--report=r.xml"},
     nullptr,
     false,
     false,
     false,
     "r.xml",
     -1,
     OptionProblem::needs_value,
     "--name"},
    // --help and --version with a value are refused too, though they are still read.
    {{"--help=x"}, nullptr, true, false, false, nullptr, -1, OptionProblem::takes_none, "--help"},
    {{"--version=1"},
     nullptr,
     false,
     true,
     false,
     nullptr,
     -1,
     OptionProblem::takes_none,
     "--version"},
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

// Both absent, or both there with the same text.
void expect_same_text(const char *got, const char *want) {
  // Null and empty are kept apart: having no operand is not the same as having an empty one.
  EXPECT_EQ(got == nullptr, want == nullptr);
  if (got != nullptr && want != nullptr) {
    EXPECT_STREQ(got, want);
  }
}

TEST(CommandLine, Table) {
  for (const LineCase &c : line_cases) {
    // The reader expects the program's name first, as main gets it. Unlike main's argv, this one
    // has no null pointer after the last argument, so the count alone must bound the reading.
    std::vector<const char *> argv = {"range_sum"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char *arg : c.args) {
      // The quotes make blanks visible in a failure's trace, as in '  7'.
      shown += std::string("'") + arg + "' ";
    }
    SCOPED_TRACE(shown);
    const CommandLine line = read_command_line(static_cast<int>(argv.size()), argv.data());
    expect_same_text(line.n_text, c.n);
    EXPECT_EQ(line.help, c.help);
    EXPECT_EQ(line.version, c.version);
    EXPECT_EQ(line.hosts, c.hosts);
    expect_same_text(line.report, c.report);
    EXPECT_EQ(line.timeout, c.timeout);
    EXPECT_EQ(line.problem, c.problem);
    EXPECT_EQ(line.problem_text, c.problem_text);
  }
}

// --pairs is a flag like --hosts: anywhere before "--", and it takes no value.
TEST(CommandLine, Pairs) {
  // Takes the vector by value so that the program's name can be put in front. The vector is gone
  // on return, but n_text can still be read, as the arguments are string literals.
  const auto read = [](std::vector<const char *> args) {
    args.insert(args.begin(), "range_sum");
    return read_command_line(static_cast<int>(args.size()), args.data());
  };
  EXPECT_TRUE(read({"--pairs", "10"}).pairs);
  EXPECT_TRUE(read({"10", "--pairs"}).pairs);
  // After "--" the same text is an operand: the flag stays off and the text becomes N.
  EXPECT_FALSE(read({"--", "--pairs"}).pairs);
  EXPECT_STREQ(read({"--", "--pairs"}).n_text, "--pairs");
  const CommandLine valued = read({"--pairs=yes", "10"});
  EXPECT_EQ(valued.problem, OptionProblem::takes_none);
  EXPECT_EQ(valued.problem_text, "--pairs");
}

// Two nodes' options compare equal exactly when they were given the same ones.
TEST(CommandLine, OptionsKey) {
  // Reads a command line and reduces it to its key in one step, so each expectation below compares
  // two ways of starting a node.
  const auto key = [](std::vector<const char *> args) {
    args.insert(args.begin(), "range_sum");
    return options_key(read_command_line(static_cast<int>(args.size()), args.data()));
  };
  // N has no part in this key; readings of it are compared through argument_key.
  EXPECT_EQ(key({"10"}), key({"20"}));
  // Neither the order of the arguments nor the way a value is attached may change the key.
  EXPECT_EQ(key({"--hosts", "10"}), key({"10", "--hosts"}));
  EXPECT_EQ(key({"--timeout=5"}), key({"--timeout", "5"}));
  EXPECT_EQ(key({"--report=a.json"}), key({"--report=b.xml"})); // node 0 alone writes it
  EXPECT_NE(key({"10"}), key({"--hosts", "10"}));
  // An explicit 0 must differ from no timeout at all, although both could be taken for "no limit".
  EXPECT_NE(key({"--timeout=0"}), key({"10"}));
  EXPECT_NE(key({"--timeout=5"}), key({"--timeout=6"}));
  // Whether a report was asked for does count, even though its file name does not, and it must not
  // be mistaken for another flag.
  EXPECT_NE(key({"--report=r"}), key({"--hosts"}));
  EXPECT_NE(key({"--pairs"}), key({"--hosts"}));
  EXPECT_NE(key({"--help"}), key({}));
  EXPECT_NE(key({"--version"}), key({}));
  EXPECT_NE(key({"--help"}), key({"--version"}));
  EXPECT_EQ(key({"--report=a", "--name=x"}), key({"--report=a"})); // so is its name
  // The way back: three options packed into one key must come out again without disturbing each
  // other, and a flag that was not given must stay off.
  const SharedOptions shared = options_from_key(key({"--timeout=7", "--hosts", "--report=r"}));
  EXPECT_EQ(shared.timeout, 7);
  EXPECT_TRUE(shared.hosts);
  EXPECT_TRUE(shared.report);
  EXPECT_FALSE(shared.pairs);
  EXPECT_TRUE(options_from_key(key({"--pairs"})).pairs);
  EXPECT_TRUE(options_from_key(key({"--help", "--timeout=3"})).help);
  EXPECT_TRUE(options_from_key(key({"--version"})).version);
  EXPECT_FALSE(options_from_key(key({"--version"})).help);
  // An absent timeout comes back as -1, not as 0.
  EXPECT_EQ(options_from_key(key({})).timeout, -1);
}

TEST(About, LibraryFamily) {
  // The family is judged from the text a library gives of itself. A text that names neither of the
  // two, or an empty one, is unknown.
  EXPECT_EQ(family_of_library("Open MPI v4.1.4, package: Debian OpenMPI, ident: 4.1.4"),
            MpiFamily::open_mpi);
  EXPECT_EQ(family_of_library("MPICH Version:      4.0.2"), MpiFamily::mpich);
  EXPECT_EQ(family_of_library("Intel(R) MPI Library 2021.6"), MpiFamily::unknown);
  EXPECT_EQ(family_of_library(""), MpiFamily::unknown);
}

// --- A Slurm step's plan ---

TEST(Slurm, TasksOnNode) {
  // Slurm shortens equal counts: "2(x3),1" means 2 tasks on each of nodes 0 to 2 and 1 task on
  // node 3.
  struct Case {
    const char *text;
    std::int64_t node, tasks;
  };
  // -1 answers both a node past the end of the list, as node 4 of "2(x3),1", and a text that
  // cannot be read: an open bracket, no number, or a repeat of zero.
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
  // A range keeps the width of its numbers, so n[08-10] gives n08, n09 and n10. Commas inside
  // brackets separate numbers and those outside separate names. A malformed list gives no hosts at
  // all, not the part that could be read: a descending range, an unclosed bracket, text after a
  // bracket, or no name.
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
  // `nodes` holds, for each task in rank order, the index of its node in the step's host list. It
  // is empty where the placement cannot be foretold.
  struct Case {
    const char *per_node, *distribution;
    int tasks;
    std::vector<int> nodes;
  };
  // In the row "3,1" with cyclic, task 0 goes to node 0 and task 1 to node 1, which is then full,
  // so tasks 2 and 3 both go to node 0. "2(x2)" holds 4 tasks, so a run of 5 gets no plan.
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
  // Neither host_id nor address is set here; on_host() adds them for the cases that tell hosts
  // apart by address.
  NodeFacts node;
  set_text(node.host, host);
  set_text(node.cpus, cpus);
  node.launcher_rank = launcher_rank;
  node.local_rank = local_rank;
  node.local_size = local_size;
  node.startup_us = startup_us;
  return node;
}

// A node on the host whose addresses hash to `host_id` (0: none known), at `address`.
NodeFacts on_host(const char *host, std::uint64_t host_id, const char *address, int local_rank,
                  int local_size, int launcher_rank = -1) {
  // Mind the order of the arguments: launcher_rank comes second in facts() but last here, where it
  // is -1 unless a case needs the step's plan.
  NodeFacts node = facts(host, launcher_rank, local_rank, local_size);
  node.host_id = host_id;
  set_text(node.address, address);
  return node;
}

TEST(Placement, Misplaced) {
  const SlurmPlan no_plan{};
  // A plan is the host names and then, for each task, an index into them. By block, tasks 0 and 1
  // belong on a and tasks 2 and 3 on b; by cycle below, tasks 0 and 2 belong on a.
  const SlurmPlan two_by_block{{"a", "b"}, {0, 0, 1, 1}};
  const SlurmPlan two_by_cyclic{{"a", "b"}, {0, 1, 0, 1}};
  const SlurmPlan a_then_b{{"a", "b"}, {0, 1}};
  struct Case {
    const char *what;
    std::vector<NodeFacts> nodes;
    // A reference to one of the plans above, which are declared before the table and so outlive
    // it.
    const SlurmPlan &plan;
    std::string problem;
  };
  // An empty problem means that nothing is out of place. Otherwise only the first finding is told,
  // in a fixed order: the step's plan, then names against addresses, then local ranks. For the
  // block run under a cyclic plan, node 1 is on a while {0, 1, 0, 1} puts task 1 on index 1, host
  // b.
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
      // The hosts told apart by their addresses, before the local ranks are looked at: a name that
      // two hosts share would otherwise show as nodes of one host with repeated local ranks.
      {"two hosts, two nodes each, their addresses known",
       {on_host("a", 11, "10.0.0.1", 0, 2), on_host("a", 11, "10.0.0.1", 1, 2),
        on_host("b", 22, "10.0.0.2", 0, 2), on_host("b", 22, "10.0.0.2", 1, 2)},
       no_plan,
       ""},
      {"two hosts that share one name",
       {on_host("a", 11, "10.0.0.1", 0, 1), on_host("a", 22, "10.0.0.2", 0, 1)},
       no_plan,
       "node 0 (host a) and node 1 (host a) run on two hosts that both call themselves a "
       "(addresses 10.0.0.1 and 10.0.0.2)"},
      {"the second host of one name found at a later node",
       {on_host("a", 11, "10.0.0.1", 0, 2), on_host("a", 11, "10.0.0.1", 1, 2),
        on_host("b", 22, "10.0.0.2", 0, 1), on_host("a", 33, "10.0.0.3", 0, 1)},
       no_plan,
       "node 0 (host a) and node 3 (host a) run on two hosts that both call themselves a "
       "(addresses 10.0.0.1 and 10.0.0.3)"},
      {"one host under two names",
       {on_host("a", 11, "10.0.0.1", 0, 2), on_host("b", 11, "10.0.0.1", 1, 2)},
       no_plan,
       "node 1 (host b) runs on the host of node 0 (host a) (address 10.0.0.1), which it calls "
       "by another name"},
      {"the first of the two found is said",
       {on_host("a", 11, "10.0.0.1", 0, 2), on_host("b", 11, "10.0.0.1", 1, 2),
        on_host("b", 22, "10.0.0.2", 0, 1)},
       no_plan,
       "node 1 (host b) runs on the host of node 0 (host a) (address 10.0.0.1), which it calls "
       "by another name"},
      // The out-of-place node is the one under another host's name, first of its host or not.
      {"a host's first node under another host's name",
       {on_host("a", 11, "10.0.0.1", 0, 2), on_host("a", 11, "10.0.0.1", 1, 2),
        on_host("c", 22, "10.0.0.2", 0, 2), on_host("b", 22, "10.0.0.2", 1, 2),
        on_host("c", 33, "10.0.0.3", 0, 2), on_host("c", 33, "10.0.0.3", 1, 2)},
       no_plan,
       "node 2 (host c) runs on the host of node 3 (host b) (address 10.0.0.2), which it calls "
       "by another name"},
      {"nodes whose addresses are not known are not compared",
       {on_host("a", 11, "10.0.0.1", 0, 2), on_host("a", 0, "", 1, 2), on_host("b", 0, "", 0, 1)},
       no_plan,
       ""},
      {"the step's plan comes first",
       {on_host("a", 11, "10.0.0.1", 0, 1, 0), on_host("a", 22, "10.0.0.2", 0, 1, 1)},
       a_then_b,
       "node 1 (host a) is not where the step's plan puts it: it should be on host b"},
      // The local ranks, as they were named before the addresses were known.
      {"two nodes of one host with one local rank",
       {on_host("a", 11, "10.0.0.1", 0, 2), on_host("a", 11, "10.0.0.1", 0, 2)},
       no_plan,
       "node 1 (host a) has the local rank 0 of another node of its host: the launcher's "
       "layout does not match the hosts"},
      {"a host that has more nodes than the launcher says",
       {on_host("a", 11, "10.0.0.1", 0, 1), on_host("a", 11, "10.0.0.1", 1, 1)},
       no_plan,
       "node 0 (host a) has the local rank 0 of 1 on its host, which has 2 of the run's nodes: "
       "the launcher placed it elsewhere"},
      {"a local rank past its host's nodes",
       {on_host("a", 11, "10.0.0.1", 0, -1), on_host("b", 22, "10.0.0.2", 1, -1)},
       no_plan,
       "node 1 (host b) has the local rank 1 on its host, which has 1 of the run's nodes: the "
       "launcher placed it elsewhere"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The position in the vector is the node's number in the message; launcher_rank is a separate
    // field, filled in for the cases with a plan.
    EXPECT_EQ(misplaced(c.nodes, c.plan), c.problem);
  }
}

TEST(Placement, HostLines) {
  // The nodes of host a are not neighbours, so the lines must gather them by host and not merely
  // join runs of equal names.
  const std::vector<NodeFacts> nodes = {facts("a", 0, 0, 2, 210000, "0"),
                                        facts("b", 1, 0, 1, 1234000, "0-7"),
                                        facts("a", 2, 1, 2, 250000, "1")};
  // Hosts come in the order of their first nodes. Start-up times are kept in microseconds and told
  // in seconds with two decimals: 1234000 becomes 1.23 s and 210000 becomes 0.21 s.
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
  // Stands in for getenv; the strings it points to belong to `step`, which lives through the whole
  // test.
  const auto lookup = [&step](const char *name) -> const char * {
    const auto found = step.find(name);
    return found == step.end() ? nullptr : found->second.c_str();
  };
  const SlurmPlan plan = slurm_plan(lookup, 4);
  // Three variables make one plan: c[1-2] names the hosts, 2(x2) gives each of them two tasks, and
  // cyclic deals tasks 0 to 3 out as 0, 1, 0, 1.
  EXPECT_EQ(plan.hosts, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(plan.node_of_task, (std::vector<int>{0, 1, 0, 1}));
  // Counts that make 4 tasks do not fit a run of 5, and without Slurm's variables there is nothing
  // to read. Both give an empty plan, with which misplaced() has no plan to check against.
  EXPECT_TRUE(slurm_plan(lookup, 5).hosts.empty());
  EXPECT_TRUE(slurm_plan([](const char *) -> const char * { return nullptr; }, 4).hosts.empty());
}

TEST(Facts, LocalPlacementByLauncher) {
  struct Case {
    const char *what;
    std::map<std::string, std::string> environment;
    LaunchedWorld launched;
    // What must be read from the environment; -1 stands for a value the launcher does not give.
    int local_rank, local_size, slurm_node;
  };
  // Open MPI and hydra state the number of nodes on the host outright. Under srun it is looked up:
  // SLURM_NODEID 2 is the third node of "2(x2),3", which has 3 tasks.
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
    // New for each case, so that nothing read for one launcher can pass for a value of the next.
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
    // The set is a plain local with no defined content until it is cleared; without this, stray
    // CPUs could appear in the list.
    CPU_ZERO(&set);
    for (const int cpu : cpus) {
      CPU_SET(static_cast<std::size_t>(cpu), &set);
    }
    // 64 characters with the ending zero included, which leaves 63 for the text.
    std::array<char, 64> text{};
    write_cpu_list(set, text);
    return std::string(text_of(text));
  };
  EXPECT_EQ(listed({}), "none");
  EXPECT_EQ(listed({0}), "0");
  // Neighbouring CPUs fold into a range, even when there are just two of them, as 10-11.
  EXPECT_EQ(listed({0, 1, 2, 3, 8, 10, 11}), "0-3,8,10-11");
  // No two of these CPUs are neighbours, so nothing folds: 100 numbers of 245 digits and 99 commas
  // would need 344 characters, far more than fit.
  std::vector<int> every_other;
  for (int cpu = 0; cpu < 200; cpu += 2) {
    every_other.push_back(cpu);
  }
  const std::string cut = listed(every_other);
  EXPECT_EQ(cut.size(), 63U);
  // A list that was cut must say so; otherwise it could be taken for the complete one.
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
}

// --- --pairs: the plan, and node 0's lines ---

using Hosts = std::vector<std::string_view>;
using Pairs = std::vector<NodePair>;

// Worked by hand: hosts' pairs first, in the order of the hosts' first nodes, each host's nodes
// taken in turn; then each host's ring.
TEST(Pairs, PlanByHand) {
  struct Case {
    const char *what;
    // One host name per node, indexed by rank. An empty name marks a node that did not tell where
    // it runs.
    Hosts hosts;
    Pairs pairs;
  };
  // The row of four hosts, traced: a has nodes 0 and 1, b has 2 and 3, c has 4 and 5, d has 6 and
  // 7. Host a meets b with node 0, c with node 1 and d with node 0 again; b meets c with node 3,
  // its second turn, and d with node 2. The rings follow, and a ring of two nodes is a single
  // pair.
  const Case cases[] = {
      {"one node", {"a"}, {}},
      {"two nodes of one host", {"a", "a"}, {{0, 1}}},
      {"three nodes of one host: a ring", {"a", "a", "a"}, {{0, 1}, {1, 2}, {0, 2}}},
      {"two hosts, a node each", {"a", "b"}, {{0, 1}}},
      {"four hosts, two nodes each, by block",
       {"a", "a", "b", "b", "c", "c", "d", "d"},
       {{0, 2}, {1, 4}, {0, 6}, {3, 5}, {2, 7}, {4, 6}, {0, 1}, {2, 3}, {4, 5}, {6, 7}}},
      {"two hosts, by cycle", {"a", "b", "a", "b"}, {{0, 1}, {0, 2}, {1, 3}}},
      {"a node never heard from is left out", {"a", "", "b"}, {{0, 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plan_pairs(c.hosts), c.pairs);
  }
}

// 64 hosts of 4 nodes: every two hosts exactly once, each host's nodes in a ring, no node with
// much more than its share of the other hosts (63 over 4 nodes: 16 at most).
TEST(Pairs, PlanCoversEveryPairOfHostsOnce) {
  // `hosts` below holds views into these strings, so all names are added first and the vector is
  // not changed afterwards: growing it could move the strings and leave the views dangling.
  std::vector<std::string> names;
  for (int host = 0; host < 64; ++host) {
    names.push_back(std::to_string(host));
  }
  Hosts hosts;
  for (int rank = 0; rank < 256; ++rank) {
    hosts.push_back(names[static_cast<std::size_t>(rank % 64)]); // by cycle, as the hardest
  }
  const Pairs pairs = plan_pairs(hosts);
  std::set<std::pair<int, int>> host_pairs;
  std::map<int, int> across_of_node;
  int within = 0;
  for (const NodePair &pair : pairs) {
    // The lower rank comes first, which also rules out a node paired with itself.
    ASSERT_LT(pair.first, pair.second);
    // Ranks were dealt out by cycle, so a rank's remainder by 64 is its host: nodes 5 and 69 both
    // run on host 5.
    const int a = pair.first % 64;
    const int b = pair.second % 64;
    if (a == b) {
      ++within;
      continue;
    }
    // minmax puts the lower host first, so that 3 with 5 and 5 with 3 count as the same pair;
    // insert then reports false in `second` if that pair was already there.
    EXPECT_TRUE(host_pairs.insert(std::minmax(a, b)).second) << a << " and " << b << " twice";
    ++across_of_node[pair.first];
    ++across_of_node[pair.second];
  }
  // 64 * 63 / 2 = 2016 pairs of hosts. Together with the check against repeats, this shows that
  // none is missing.
  EXPECT_EQ(host_pairs.size(), 64U * 63U / 2U);
  // A ring of 4 nodes has 4 pairs, which makes 256 over the 64 hosts.
  EXPECT_EQ(within, 64 * 4);
  // A node without a pair across hosts would not be in this map, but the ceiling covers it: each
  // host has 63 such pairs, three nodes can take 48 of them at most, and at least 15 are left for
  // the fourth.
  for (const auto &[node, count] : across_of_node) {
    EXPECT_LE(count, 16) << "node " << node;
  }
}

TEST(Pairs, FailedPairLines) {
  const NodeName zero{0, "a"};
  // Two nodes a host, by block: nodes 0 and 1 on a, 2 and 3 on b, 4 and 5 on c, 6 and 7 on d.
  const Hosts four = {"a", "a", "b", "b", "c", "c", "d", "d"};
  // Builds the outcome of every planned pair, with those in `failed` marked as broken. A failed
  // pair must be written as the plan has it, lower rank first; one that is not in the plan is
  // silently ignored.
  const auto outcomes = [](const Hosts &hosts, Pairs failed) {
    std::vector<PairOutcome> all;
    for (const NodePair &pair : plan_pairs(hosts)) {
      const bool fails = std::find(failed.begin(), failed.end(), pair) != failed.end();
      // A round trip of 100 microseconds for a pair that passed, and -1 for one that has no time
      // to give.
      all.push_back({pair, !fails, fails ? -1 : 100});
    }
    return all;
  };
  struct Case {
    const char *what;
    Hosts hosts;
    std::vector<PairOutcome> outcomes;
    std::vector<std::string_view> lines;
  };
  // Related failures are folded into one line. Host d's pairs with other hosts are {0, 6}, {2, 7}
  // and {4, 6}; when all three fail, the host is named with node 6 and one more, though its own
  // pair {6, 7} passed. When {3, 5} fails alone, b and c still reach other hosts, so the pair
  // itself is named.
  const Case cases[] = {
      {"every pair passed", four, outcomes(four, {}), {}},
      {"hosts b and c cut apart",
       four,
       outcomes(four, {{3, 5}}),
       {"range_sum: node 0 (host a): nodes 3 (host b) and 5 (host c) could not exchange a message "
        "within 5 s"}},
      {"host d cut off from the others",
       four,
       outcomes(four, {{0, 6}, {2, 7}, {4, 6}}),
       {"range_sum: node 0 (host a): host d, where node 6 and 1 more run, could not exchange a "
        "message with any of the other 3 hosts within 5 s"}},
      {"a node of one host: its pairs folded into one line",
       {"a", "a", "a", "a"},
       {{{0, 1}, true, 9},
        {{1, 2}, false, -1},
        {{2, 3}, false, -1},
        {{0, 3}, true, 9},
        {{0, 2}, false, -1}},
       {"range_sum: node 0 (host a): nodes 1 (host a) and 2 (host a) could not exchange a "
        "message within 5 s, nor could 2 more pairs of host a's own nodes"}},
      // The facts' wait, not the exchange's, is the one the line gives.
      {"nodes never heard from",
       {"a", "", "b", ""},
       {{{0, 2}, true, 9}},
       {"range_sum: node 0 (host a): node 1 and 1 more node did not tell node 0 where they run "
        "within 3 s, so no pair with them was tested"}},
      // A node's word that did not come leaves its pairs unknown: named as such, not as broken
      // pairs, and left out of whether a host was cut off.
      {"a node whose word did not come",
       four,
       [&] {
         // The plan has one pair that begins with node 3, the failed {3, 5}. Once it is unknown,
         // the line about the silent node must take the place of the one about a broken pair.
         std::vector<PairOutcome> all = outcomes(four, {{3, 5}});
         for (PairOutcome &o : all) {
           o.known = o.pair.first != 3;
           // Set after `known`, because a pair nobody reported on must not count as passed either.
           o.passed = o.passed && o.known;
         }
         return all;
       }(),
       {"range_sum: node 0 (host a): node 3 (host b) did not tell node 0 what its pairs came to "
        "within 2 s, so they are not known"}},
      {"two nodes whose words did not come, one of them with a broken pair",
       four,
       [&] {
         std::vector<PairOutcome> all = outcomes(four, {{0, 6}});
         for (PairOutcome &o : all) {
           // This leaves {2, 7} and {4, 6} unknown beside the broken {0, 6}. None of host d's
           // pairs with other hosts has passed, yet d must not be called cut off, as two of them
           // may have worked.
           o.known = o.pair.first != 2 && o.pair.first != 4;
           o.passed = o.passed && o.known;
         }
         return all;
       }(),
       {"range_sum: node 0 (host a): node 2 (host b) and 1 more node did not tell node 0 what "
        "their pairs came to within 2 s, so they are not known",
        "range_sum: node 0 (host a): nodes 0 (host a) and 6 (host d) could not exchange a message "
        "within 5 s"}},
      {"two hosts: a pair, not a host cut off",
       {"a", "b"},
       {{{0, 1}, false, -1}},
       {"range_sum: node 0 (host a): nodes 0 (host a) and 1 (host b) could not exchange a "
        "message within 5 s"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string_view> said;
    // The waits are for the nodes' facts, for the exchange and for the nodes' word on their pairs.
    // All three differ, so a line that quotes the wrong one fails the comparison.
    const std::vector<Line> lines = failed_pair_lines(zero, c.outcomes, c.hosts, {3, 5, 2});
    for (const Line &line : lines) {
      // The views point into `lines`, which therefore has to live until the comparison below.
      said.push_back(line.view());
    }
    EXPECT_EQ(said, c.lines);
  }
}

TEST(Pairs, SlowestPair) {
  const Hosts hosts = {"a", "a", "b"};
  // A slower pair of one host's nodes does not count beside a pair of two hosts.
  const std::vector<PairOutcome> outcomes = {
      {{0, 2}, true, 130}, {{1, 2}, false, -1}, {{0, 1}, true, 900}};
  // Of the pairs that passed, {0, 2} is the only one between two hosts, so it is chosen over the
  // slower {0, 1}. Its 130 microseconds are told as 0.130 ms.
  EXPECT_EQ(slowest_pair_line(outcomes, hosts, 3),
            "The slowest pair: node 0 (host a) and node 2 (host b), a round trip of 0.130 ms "
            "(the median of 3)");
  // On a single host there is no pair of two hosts to prefer, so the host's own pair is told.
  EXPECT_EQ(slowest_pair_line({{{0, 1}, true, 2500}}, {"a", "a"}, 3),
            "The slowest pair: node 0 (host a) and node 1 (host a), a round trip of 2.500 ms "
            "(the median of 3)");
  // Where no pair passed there is no time to compare, and the line is empty.
  EXPECT_EQ(slowest_pair_line({{{0, 1}, false, -1}}, {"a", "b"}, 3), "");
}

// Half is taken in whole seconds, so 11 gives 5, but never less than one: 1 / 2 would be 0, a wait
// in which no message could arrive. A deadline of 0, which is how an unset timeout reads, gives a
// fixed 10 s.
TEST(Pairs, WaitIsHalfTheDeadline) {
  EXPECT_EQ(pairs_wait_seconds(0), 10);
  EXPECT_EQ(pairs_wait_seconds(1), 1);
  EXPECT_EQ(pairs_wait_seconds(10), 5);
  EXPECT_EQ(pairs_wait_seconds(11), 5);
}

} // namespace
