// Step 1, the start-up, and step 8, the end.
#include "run/start.hpp"

#include "core/about.hpp"
#include "core/launcher.hpp"
#include "core/waiting.hpp"
#include "node/end_node.hpp"
#include "node/host.hpp"
#include "node/hydra.hpp"
#include "node/report_file.hpp"
#include "node/signals.hpp"
#include "node/streams.hpp"
#include "node/watch.hpp"

#include <mpi.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// --help and --version where no other node was started: no MPI, and status 0 (1 if standard
// output failed).
[[noreturn]] void show_about(bool help) {
  print_line(help ? help_text() : version_text(built_for_text(), built_for(), library_version()));
  std::exit(check_output(0));
}

ReportFormat format_of(const std::string &file) {
  return file.ends_with(".xml")    ? ReportFormat::junit
         : file.ends_with(".prom") ? ReportFormat::metrics
                                   : ReportFormat::json;
}

// FILE's name without its folder and extension.
std::string stem_of(const std::string &file) {
  const std::string name = file.substr(file.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  return dot == 0 || dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace

Startup start_node_edge(int argc, char **argv, RunRecord &run) {
  Startup start{read_command_line(argc, argv), {}, 0, std::getenv("RANGE_SUM_TIMEOUT"), 0};
  const CommandLine &command = start.command;
  const LaunchedWorld launched = launched_world(std::getenv, built_for());
  if ((command.help || command.version) && command.problem == OptionProblem::none &&
      (!launched.known || launched.size <= 1)) {
    show_about(command.help);
  }
  start.argument = parse_max_number(command.n_text);
  start.timeout = command.timeout >= 0
                      ? command.timeout
                      : std::max<std::int64_t>(parse_timeout(start.timeout_text), 0);
  run.launched = launched;
  run.host = host_name();
  run.pid = getpid();
  run.started_unix_us = wall_clock_us() - microseconds_since_start();
  run.built_for = built_for_text();
  run.running_with = library_version();
  start_node(run.host);
  set_node(static_cast<int>(launched.rank));
  find_next_exit();
  set_start_hint(start_up_hint(launched.size_name, built_for()).view());
  set_waiting(waiting_text(Step::start_up, launched.rank == 0, 0, {},
                           launched.rank == 0 ? std::getenv("SLURM_STEP_NODELIST") : nullptr)
                  .view());
  // hydra's count of this host's nodes, or Open MPI's; without either, all of them.
  const char *local = std::getenv("MPI_LOCALNRANKS");
  const std::int64_t on_this_host = parse_count(
      local != nullptr ? local : std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE"), launched.size);
  set_launch(hydra_socket(launched), launched.known && launched.size > 1,
             on_this_host < launched.size);
  set_starting_mpi(true);
  watch_exit_calls();
  if (command.report != nullptr && command.problem == OptionProblem::none) {
    run.file = command.report;
    run.format = format_of(run.file);
    run.name = command.name != nullptr ? command.name : stem_of(run.file);
    if (launched.rank == 0) {
      start.report_error = check_report_file(run.file);
      start.report_error = start.report_error != 0 ? start.report_error : start_report(run);
    }
  }
  start_watch(start.timeout);
  return start;
}

void start_mpi(int &argc, char **&argv, RunRecord &run) {
  // Only this thread calls MPI and the watch thread never does, so a library that grants no
  // more than MPI_THREAD_SINGLE (which treats it as FUNNELED, as Open MPI and MPICH both do)
  // serves too.
  int provided = MPI_THREAD_SINGLE;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &run.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &run.num_nodes);
  set_node(run.rank);
  set_waiting("");
  set_starting_mpi(false);
  watch_exit_calls();
  rearm_signals();
}

MpiFamily built_for() {
#if defined(OMPI_MAJOR_VERSION)
  return MpiFamily::open_mpi;
#elif defined(MPICH_VERSION)
  return MpiFamily::mpich;
#else
  return MpiFamily::unknown;
#endif
}

std::string built_for_text() {
#if defined(OMPI_MAJOR_VERSION)
  return "Open MPI " + std::to_string(OMPI_MAJOR_VERSION) + "." +
         std::to_string(OMPI_MINOR_VERSION) + "." + std::to_string(OMPI_RELEASE_VERSION);
#elif defined(MPICH_VERSION)
  return std::string("MPICH ") + MPICH_VERSION;
#else
  return "an unknown MPI";
#endif
}

std::string library_version() {
  std::array<char, MPI_MAX_LIBRARY_VERSION_STRING> library{};
  int length = 0;
  MPI_Get_library_version(library.data(), &length);
  const std::string_view text(library.data(), static_cast<std::size_t>(length > 0 ? length : 0));
  return std::string(text.substr(0, text.find_first_of(std::string_view("\n\0", 2))));
}

void finish(int status) {
  // A failed run's report first: once MPI is shut down a launcher may end node 0 at any moment.
  // A good run's comes once the shut-down is over (the run's own end writes it), so that a node
  // 0 that never got there leaves the report of a run under way, not a pass.
  if (status != 0) {
    status = write_report(status);
  }
  decide(status);
  set_waiting(waiting_text(Step::shut_down, false).view());
  set_shutting_down(status);
  MPI_Finalize();
  end_node(Cause::returned, status);
}
