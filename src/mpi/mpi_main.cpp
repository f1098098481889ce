#include "mpi/mpi_main.h"

#include <mpi.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/command_line.h"
#include "console/standard_output.h"
#include "mpi/parallel_run.h"
#include "trainer/arguments.h"
#include "trainer/run_options.h"

namespace {

constexpr const char* kUsage =
    "Usage: mpirun -np K corvane-mpi [OPTIONS] Trainfile-stem NumHidden IterationNum LearnRate ClassSampOn OutType "
    "Neighbors BunchSize\n"
    "       srun -n K corvane-mpi ...\n"
    "Trains as corvane does, with the same options, eight arguments, output and files, on K processes: every bunch\n"
    "of BunchSize rows is cut into K slices whose steps are added before the update, and the validation\n"
    "rows are shared out. Each process loads only its rows. Process 0 prints and writes STEM.wts and\n"
    "STEM.fre; a failure on any process ends all of them with status 1, without waiting for a key.\n"
    "BunchSize 0 and the sampling orders (ClassSampOn other than 0) run with K = 1 only.\n"
    "\n";

// Only process 0 speaks: the others' standard output goes to a file in
// memory, from which the line of a failure that only such a process met is
// taken and shown by process 0, with the process's rank and host
// (ParallelRun). The file holds what process 0 prints anyway: a few lines
// per epoch.
void SilenceUnlessFirst(ParallelRun& run) {
  if (run.Rank == 0) return;
  std::fflush(stdout);
  const int own = memfd_create("corvane-mpi-output", MFD_CLOEXEC);
  if (own >= 0 && dup2(own, STDOUT_FILENO) >= 0) {
    run.OwnOutput = own;
    return;
  }
  static_cast<void>(std::freopen("/dev/null", "w", stdout));
}

// CORVANE_MPI_TIMEOUT: the seconds a process may wait in one collective
// operation (0: no limit). False when it is not a whole number of seconds.
bool WatchdogSeconds(double& seconds) {
  const char* value = std::getenv("CORVANE_MPI_TIMEOUT");
  seconds = 600;
  if (value == nullptr || *value == '\0') return true;
  if (std::strspn(value, "0123456789") != std::strlen(value) || std::strlen(value) > 9) return false;
  seconds = std::strtod(value, nullptr);
  return true;
}

int Run(ParallelRun& run, int argc, char** argv) {
  // The options are read here first only to count the arguments after them
  // and to answer --help and --version; the driver reads them again for the
  // run.
  RunParameters scratch;
  const ParsedOptions options = ParseRunOptions(argc, argv, scratch);
  // Only process 0 speaks; the others' standard output is silenced anyway.
  if (options.Outcome != OptionsOutcome::kRun) {
    if (run.Rank != 0) return OptionsStatus(options);
    return AnswerOptions("corvane-mpi", options, kUsage + (UsageText() + OptionsText()));
  }
  if (argc - options.FirstPositional != 8) {
    if (run.Rank != 0) return 2;
    return RefuseUsage("corvane-mpi", "needs the eight arguments of corvane (see corvane-mpi --help)");
  }
  double seconds = 0;
  if (!WatchdogSeconds(seconds)) {
    // Refused only here, once --help and the arguments had their say.
    if (run.Rank == 0) {
      std::fprintf(stderr, "corvane-mpi: CORVANE_MPI_TIMEOUT must be a whole number of seconds (0 for no limit), not "
                           "\"%s\"\n", std::getenv("CORVANE_MPI_TIMEOUT"));
    }
    return 2;
  }
  // A test's aid, not a setting of the program: see ReportChecksums.
  run.ReportChecksums = std::getenv("CORVANE_MPI_TEST_CHECKSUMS") != nullptr;
  return RunCorvane(argc, argv, ParallelHooks(run));
}

}  // namespace

int RunCorvaneMpi(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  ParallelRun run = JoinRun(MPI_COMM_WORLD);
  double seconds = 0;
  if (WatchdogSeconds(seconds)) StartWatchdog(run, seconds);
  ShareHosts(run);
  SilenceUnlessFirst(run);
  int status = Run(run, argc, argv);
  // A failure that only this process met (memory running out mid-run): the
  // others wait in the next all-reduce and must be ended from here.
  if (status == 1 && !run.AgreedFailure && run.Processes > 1) {
    std::fflush(stdout);
    std::fprintf(stderr, "%sfailed alone (process %d of %d); ending the run\n", RankPrefix(run, run.Rank).c_str(),
                 run.Rank, run.Processes);
    MPI_Abort(run.Comm, 1);
  }
  run.Guard.reset();
  // Past the run's collective steps, so a standard output that failed on
  // process 0 (the only one that writes to it) ends that process alone.
  status = FinishStandardOutput("corvane-mpi", status, 1);
  MPI_Finalize();
  return status;
}
