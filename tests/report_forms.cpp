// report_forms FOLDER: a table of runs' reports in every form, for report_forms_test.py.
#include "core/record.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The launcher's count of nodes on the host is left unknown (-1) in every run of the table; a
// caller passes -1 as local_rank as well where the launcher told nothing.
NodeFacts node(const char *host, const char *address, const char *cpus, int local_rank,
               std::int64_t startup_us) {
  NodeFacts facts;
  set_text(facts.host, host);
  set_text(facts.address, address);
  set_text(facts.cpus, cpus);
  facts.local_rank = local_rank;
  facts.local_size = -1;
  facts.startup_us = startup_us;
  return facts;
}

// What every run of the table shares: its MPI, its launch, node 0's process and start.
void start(RunRecord &run, const char *name, std::vector<NodeFacts> facts) {
  run.name = name;
  run.built_for = "Open MPI 4.1.4";
  run.running_with = "Open MPI v4.1.4, package: Debian OpenMPI, ident: 4.1.4, repo rev: v4.1.4, "
                     "May 26, 2022";
  // The number of nodes is the number of facts, and the host is that of the first one, so `facts`
  // must hold at least one node.
  run.num_nodes = static_cast<int>(facts.size());
  run.launched = {true, run.num_nodes, 0, "OMPI_COMM_WORLD_SIZE", -1};
  run.host = std::string(text_of(facts.front().host));
  run.pid = 4242;
  run.started_unix_us = 1'800'000'000'123'456; // 2027-01-15T08:00:00Z
  run.rank = 0;
  // Moved last, because the node count and the host above are still read from the vector.
  run.facts = std::move(facts);
}

// The stages up to `last`, reached 0.2 s, 0.3 s, ... after the start.
void reach_up_to(RunRecord &run, Stage last) {
  // The cast relies on the stages being numbered in the order a run reaches them. Times are in
  // microseconds: stage 1 falls at 100'000 + 100'000 = 200'000, stage 2 at 300'000. Stage 0 is not
  // marked here.
  for (int stage = 1; stage <= static_cast<int>(last); ++stage) {
    run.reach(static_cast<Stage>(stage), 100'000 + 100'000 * stage);
  }
}

// What differs between the runs at the moment of writing. `file` has no extension, since each form
// adds its own, and a status of -1 is used for a run that has not ended.
struct Written {
  const char *file;
  int status;
  std::int64_t now_us;
  std::vector<std::string> lines;
  int left_out;
};

bool write(const std::string &path, const std::string &text) {
  // Binary mode keeps the line endings just as report_text made them.
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closing before the test flushes what is still buffered, so a full disk is noticed as well as a
  // file that could not be opened.
  out.close();
  if (!out) {
    std::fprintf(stderr, "report_forms: could not write %s\n", path.c_str());
  }
  return static_cast<bool>(out);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: report_forms FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  bool wrote = true;
  const auto write_all = [&](RunRecord &run, const Written &written) {
    const std::pair<ReportFormat, const char *> forms[] = {{ReportFormat::json, ".json"},
                                                           {ReportFormat::junit, ".xml"},
                                                           {ReportFormat::metrics, ".prom"}};
    for (const auto &[format, extension] : forms) {
      run.format = format;
      // write() stands to the left of `&&` so that it runs even after an earlier failure: the
      // remaining files are still tried, and `wrote` stays false once it has become so.
      wrote = write(folder + "/" + written.file + extension,
                    report_text(
                        run, {written.status, written.now_us, written.lines, written.left_out})) &&
              wrote;
    }
  };

  // A good run on two hosts, with --hosts and --pairs.
  {
    RunRecord run;
    start(run, "nightly",
          {node("h1", "10.1.0.1", "0-1", 0, 210'000), node("h1", "10.1.0.1", "2-3", 1, 250'000),
           node("h2", "10.1.0.2", "0-1", 0, 1'234'000), node("h2", "10.1.0.2", "2-3", 1, 300'000)});
    run.pairs_checked = true;
    run.pair_waits = {10, 10, 2};
    run.pairs = {{{0, 2}, true, 130}, {{0, 1}, true, 40}, {{2, 3}, true, 55}};
    run.argument = {ArgumentStatus::ok, 10};
    // N = 10 over four nodes in blocks of three: 1+2+3 = 6, 4+5+6 = 15, 7+8+9 = 24, and 10 alone
    // for the last node. Together they make 55.
    run.sums = {6, 15, 24, 10};
    run.placement_checked = true;
    reach_up_to(run, Stage::verdict);
    write_all(run, {"good", 0, 700'000, {}, 0});
  }
  // Refused in the agreement: the nodes were given different arguments.
  {
    RunRecord run;
    start(run, "refused",
          {node("h1", "10.1.0.1", "0", 0, 200'000), node("h1", "10.1.0.1", "1", 1, 220'000)});
    // The run ends at the agreement, so it is given neither an argument nor sums: the nodes never
    // settled on one N.
    reach_up_to(run, Stage::agreement);
    write_all(run, {"refused",
                    2,
                    310'000,
                    {"range_sum: node 0 (host h1): the nodes were given different arguments: node "
                     "0 (host h1) has N = 10, node 1 (host h1) has N = 20; every node must be "
                     "started with the same N"},
                    0});
  }
  // Under way: written as the sums were gathered.
  {
    RunRecord run;
    start(run, "under way",
          {node("h1", "10.1.0.1", "0", -1, 200'000), node("h2", "10.1.0.2", "0", -1, 400'000)});
    run.argument = {ArgumentStatus::ok, 1000};
    // No sums are set, since the gathering has only been reached.
    reach_up_to(run, Stage::gather);
    write_all(run, {"under-way", -1, 500'000, {}, 0});
  }
  // A pair that failed, and more lines than the report keeps.
  {
    RunRecord run;
    start(run, "pairs",
          {node("h1", "10.1.0.1", "0", 0, 200'000), node("h1", "10.1.0.1", "1", 1, 210'000),
           node("h2", "10.1.0.2", "0", 0, 330'000)});
    run.pairs_checked = true;
    run.pair_waits = {5, 5, 2};
    run.pairs = {{{0, 2}, false, -1}, {{0, 1}, true, 45}};
    reach_up_to(run, Stage::agreement);
    std::vector<std::string> lines = {"range_sum: node 0 (host h1): nodes 0 (host h1) and 2 (host "
                                      "h2) could not exchange a message within 5 s"};
    // With the pair's line before it, the loop brings the list to 64 lines. Together with the 6
    // left out they stand for 70 lines said.
    for (int more = 2; more <= 64; ++more) {
      lines.push_back("range_sum: node 0 (host h1): line " + std::to_string(more));
    }
    write_all(run, {"failed-pair", 7, 5'600'000, lines, 6});
  }
  // A host whose name has the byte 0xff and a control character, misplaced by --hosts.
  {
    RunRecord run;
    // The escape \x01 ends before the letter x, which is no hexadecimal digit. Both nodes get the
    // local rank 0, which is what the placement problem below complains of.
    start(run, "odd host",
          {node("n\xff\x01x", "10.1.0.9", "0", 0, 200'000),
           node("n\xff\x01x", "10.1.0.9", "1", 0, 200'000)});
    run.argument = {ArgumentStatus::ok, 5};
    // N = 5 over two nodes: 1+2+3 = 6 and 4+5 = 9.
    run.sums = {6, 9};
    run.placement_checked = true;
    run.placement_problem = "node 1 (host n\xff\x01x) has the local rank 0 of another node of its "
                            "host: the launcher's layout does not match the hosts";
    reach_up_to(run, Stage::verdict);
    write_all(run, {"odd-host",
                    6,
                    620'000,
                    {"range_sum: node 0 (host n\xff\x01x): the nodes are not where the launcher "
                     "put them: " +
                     run.placement_problem},
                    0});
  }
  // A run whose name has quotes and XML's own characters.
  {
    RunRecord run;
    start(run, "\"quoted\" <run> & 'more'", {node("h1", "", "0", -1, 150'000)});
    // Replaces what start() filled in: a run started by hand has no known launcher, a world of one
    // and no variable name.
    run.launched = {false, 1, 0, "", -1};
    run.argument = {ArgumentStatus::ok, 3};
    run.sums = {6};
    reach_up_to(run, Stage::verdict);
    write_all(run, {"odd-name", 0, 650'000, {}, 0});
  }

  // The signatures go into files of their own, signature.json, signature.xml and signature.prom,
  // so the script can compare them with the reports.
  const std::pair<ReportFormat, const char *> signatures[] = {
      {ReportFormat::json, "json"}, {ReportFormat::junit, "xml"}, {ReportFormat::metrics, "prom"}};
  for (const auto &[format, extension] : signatures) {
    wrote =
        write(folder + "/signature." + extension, std::string(report_signature(format))) && wrote;
  }
  // 1 if at least one file could not be written, though the others were still tried; 2 is kept for
  // wrong usage.
  return wrote ? 0 : 1;
}
