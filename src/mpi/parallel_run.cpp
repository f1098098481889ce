#include "mpi/parallel_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "trainer/epochs.h"
#include "datafile/selected_rows.h"

// The wait of the one thread that calls MPI, watched from a thread of its
// own: the collective operations stay MPI's blocking ones (no polling on the
// path of every bunch), and the watchdog only reads a clock now and then.
class Watchdog {
 public:
  Watchdog(const ParallelRun& run, double seconds)
      : prefix_(RankPrefix(run, run.Rank)), comm_(run.Comm), limit_(seconds), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void Begin(const char* what) {
    what_.store(what, std::memory_order_relaxed);
    since_.store(Now(), std::memory_order_release);
  }
  void End() { since_.store(0, std::memory_order_release); }

 private:
  using Clock = std::chrono::steady_clock;
  static std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  }

  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!woken_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; })) {
      const std::int64_t since = since_.load(std::memory_order_acquire);
      if (since == 0 || static_cast<double>(Now() - since) * 1e-9 <= limit_) continue;
      std::fprintf(stderr, "%swaited more than %g s for %s; ending the job\n", prefix_.c_str(), limit_,
                   what_.load(std::memory_order_relaxed));
      std::fflush(stderr);
      // The thread that calls MPI is stuck inside it: this is the process's
      // last act, and it ends every process of the job.
      MPI_Abort(comm_, 1);
    }
  }

  const std::string prefix_;
  const MPI_Comm comm_;
  const double limit_;
  std::atomic<std::int64_t> since_{0};
  std::atomic<const char*> what_{""};
  std::mutex mutex_;
  std::condition_variable woken_;
  bool stopping_ = false;
  std::thread thread_;
};

void WatchdogStop::operator()(Watchdog* watchdog) const { delete watchdog; }

ParallelRun JoinRun(MPI_Comm comm) {
  ParallelRun run;
  run.Comm = comm;
  int rank = 0;
  int size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  run.Rank = rank;
  run.Processes = size;
  char name[MPI_MAX_PROCESSOR_NAME] = {};
  int length = 0;
  MPI_Get_processor_name(name, &length);
  run.Hosts.assign(static_cast<std::size_t>(size), std::string());
  run.Hosts[static_cast<std::size_t>(rank)].assign(name, static_cast<std::size_t>(length));
  return run;
}

std::string RankName(const ParallelRun& run, std::int32_t rank) {
  return "rank " + std::to_string(rank) + " on " + run.Hosts[static_cast<std::size_t>(rank)];
}

std::string RankPrefix(const ParallelRun& run, std::int32_t rank) { return RankName(run, rank) + ": "; }

void StartWatchdog(ParallelRun& run, double seconds) {
  if (seconds > 0) run.Guard.reset(new Watchdog(run, seconds));
}

namespace {

// One collective operation, watched while it waits.
class Waiting {
 public:
  Waiting(const ParallelRun& run, const char* what) : guard_(run.Guard.get()) {
    if (guard_) guard_->Begin(what);
  }
  ~Waiting() {
    if (guard_) guard_->End();
  }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  Watchdog* guard_;
};

}  // namespace

void ShareHosts(ParallelRun& run) {
  std::vector<char> names(static_cast<std::size_t>(run.Processes) * MPI_MAX_PROCESSOR_NAME);
  char name[MPI_MAX_PROCESSOR_NAME] = {};
  run.Hosts[static_cast<std::size_t>(run.Rank)].copy(name, MPI_MAX_PROCESSOR_NAME - 1);
  {
    Waiting waiting(run, "the names of the processes' hosts");
    MPI_Allgather(name, MPI_MAX_PROCESSOR_NAME, MPI_CHAR, names.data(), MPI_MAX_PROCESSOR_NAME, MPI_CHAR, run.Comm);
  }
  for (std::int32_t r = 0; r < run.Processes; ++r) {
    const char* host = names.data() + static_cast<std::size_t>(r) * MPI_MAX_PROCESSOR_NAME;
    run.Hosts[static_cast<std::size_t>(r)].assign(host, strnlen(host, MPI_MAX_PROCESSOR_NAME));
  }
}

std::uint64_t ReplicaChecksum(const Network& net) {
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](const void* data, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  mix(net.Weights.data(), sizeof(float) * static_cast<std::size_t>(net.NumWeights));
  for (const Neuron& n : net.Neurons) mix(&n.Bias, sizeof n.Bias);
  return h;
}

namespace {

void AllReduce(const ParallelRun& run, const char* what, void* values, int count, MPI_Datatype type, MPI_Op op) {
  Waiting waiting(run, what);
  MPI_Allreduce(MPI_IN_PLACE, values, count, type, op, run.Comm);
}

void Broadcast(const ParallelRun& run, const char* what, void* values, int count, MPI_Datatype type, int root) {
  Waiting waiting(run, what);
  MPI_Bcast(values, count, type, root, run.Comm);
}

// How many processes failed, and the lowest-numbered of them (Processes
// when none did).
struct Failures {
  int Count = 0;
  int First = 0;
};

Failures CountFailures(ParallelRun& run, bool ok, const char* what) {
  Failures failures{ok ? 0 : 1, ok ? run.Processes : run.Rank};
  AllReduce(run, what, &failures.Count, 1, MPI_INT, MPI_SUM);
  AllReduce(run, what, &failures.First, 1, MPI_INT, MPI_MIN);
  return failures;
}

// The last line process `rank` printed (its failure's message), sent to all.
std::string LastLineOf(ParallelRun& run, int rank) {
  std::string line;
  if (run.Rank == rank && run.OwnOutput >= 0) {
    std::fflush(stdout);
    const off_t end = lseek(run.OwnOutput, 0, SEEK_END);
    const off_t from = std::max<off_t>(0, end - 4096);
    line.resize(static_cast<std::size_t>(end - from));
    const ssize_t got = pread(run.OwnOutput, line.data(), line.size(), from);
    line.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    line.erase(0, line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
  }
  int length = static_cast<int>(line.size());
  Broadcast(run, "the message of a failed process", &length, 1, MPI_INT, rank);
  line.resize(static_cast<std::size_t>(length));
  Broadcast(run, "the message of a failed process", line.data(), length, MPI_CHAR, rank);
  return line;
}

// Whether every process succeeded. A failure that only some processes met
// and process 0 did not is shown by process 0, with the rank and host of
// the first that met it and the line that process printed.
bool AllOk(ParallelRun& run, bool ok) {
  const Failures failures = CountFailures(run, ok, "the processes' agreement on a step");
  if (failures.Count == 0) return true;
  run.AgreedFailure = true;
  if (failures.Count < run.Processes && failures.First != 0) {
    const std::string line = LastLineOf(run, failures.First);
    if (run.Rank == 0) std::printf("%s%s\n", RankPrefix(run, failures.First).c_str(), line.empty() ? "failed" : line.c_str());
  }
  return false;
}

// The refusal of the lowest-numbered process that failed, sent to all.
Status Agree(ParallelRun& run, const Status& mine) {
  const Failures failures = CountFailures(run, mine.ok(), "the processes' agreement on a loading step");
  run.FailureSource.clear();
  if (failures.Count == 0) return {};
  const int first = failures.First;
  run.AgreedFailure = true;
  if (failures.Count < run.Processes && mine.ok()) run.FailureSource = RankPrefix(run, first);
  int header[2] = {static_cast<int>(mine.Code), static_cast<int>(mine.Reason.size())};
  Broadcast(run, "a refusal of the data", header, 2, MPI_INT, first);
  Status status{static_cast<StatusCode>(header[0]), mine.Reason};
  status.Reason.resize(static_cast<std::size_t>(header[1]));
  Broadcast(run, "a refusal of the data", status.Reason.data(), header[1], MPI_CHAR, first);
  return status;
}

// What one process's copy of the data file looks like.
struct CopyShape {
  std::int64_t Rows = 0;
  std::int64_t Features = 0;
  std::int64_t Bytes = 0;
  std::uint64_t Hash = 0;
  bool operator==(const CopyShape&) const = default;
};

// What `copy` has that `reference` (process 0's) has not.
std::string Difference(const CopyShape& copy, const CopyShape& reference) {
  const auto count = [](const char* what, std::int64_t mine, std::int64_t theirs) {
    return std::to_string(mine) + " " + what + ", not " + std::to_string(theirs);
  };
  if (copy.Rows != reference.Rows) return count("rows", copy.Rows, reference.Rows);
  if (copy.Features != reference.Features) return count("features", copy.Features, reference.Features);
  if (copy.Bytes != reference.Bytes) return count("bytes", copy.Bytes, reference.Bytes);
  return "other values in as many bytes";
}

// Every process has measured its own copy of the data file: all compare
// with process 0's before anything is allocated or trained, and a
// difference stops every process with one line naming those that differ.
Status CompareCopies(ParallelRun& run, const std::string& path, const DataShape& shape) {
  const CopyShape mine{shape.NumRows, shape.NumFeatures, shape.Bytes, shape.Hash};
  std::vector<CopyShape> copies(static_cast<std::size_t>(run.Processes));
  {
    Waiting waiting(run, "the comparison of the data file's copies");
    MPI_Allgather(&mine, sizeof mine, MPI_BYTE, copies.data(), sizeof mine, MPI_BYTE, run.Comm);
  }
  std::string differ;
  for (std::int32_t r = 1; r < run.Processes; ++r) {
    const CopyShape& copy = copies[static_cast<std::size_t>(r)];
    const CopyShape& reference = copies[0];
    if (copy == reference) continue;
    if (!differ.empty()) differ += "; ";
    differ += RankPrefix(run, r) + Difference(copy, reference);
  }
  if (differ.empty()) return {};
  return Refuse(StatusCode::kCopiesDiffer,
                "The copies of " + path + " differ from the one of " + RankName(run, 0) + " (" + differ + ")");
}

bool AcceptsParameters(const ParallelRun& run, const RunParameters& params) {
  if (run.Processes == 1 || (params.BunchSize != 0 && params.Order.Kind == OrderKind::kFullDatabase)) return true;
  std::printf("BunchSize 0 and ClassSampOn other than 0 train one example after another: they run on one process "
              "only, not on %d!\n",
              run.Processes);
  return false;
}

bool AcceptsNetwork(const ParallelRun& run, const Network& net) {
  if (run.Processes == 1 || EngineOf(net).Shared != nullptr) return true;
  std::printf("A network read as a connection list trains one example after another: it runs on one process only, "
              "not on %d!\n",
              run.Processes);
  return false;
}

Status AllocateRows(ParallelRun& run, const RunParameters& params, const DataShape& shape, TrainingData& data) {
  SplitPlan& plan = run.Plan;
  plan.Rows = shape.NumRows;
  // A ratio that leaves no training or validation row is refused once the
  // data is loaded; until then the plan only has to stay inside the file.
  plan.TrainingRows = std::clamp<std::int64_t>(TrainingRowCount(params, static_cast<std::int32_t>(shape.NumRows)), 0,
                                               shape.NumRows);
  plan.ValidationRows = ValidatesEpochs(params) ? plan.Rows - plan.TrainingRows : 0;
  plan.BunchSize = params.BunchSize;
  plan.Processes = run.Processes;
  plan.Rank = run.Rank;
  run.Neighbors = params.Neighbors;
  return AllocateSelectedRows(shape, params.Neighbors, DataLayout::kLabelled, RunsOf(plan), data);
}

// The runs of all processes hold every row of the file once, so the class
// counts of the file are the sums of theirs. Every process takes part, also
// one whose reading failed.
Status ReadRows(ParallelRun& run, const std::string& path, TrainingData& data, Progress* progress) {
  const Status status = ReadDataRows(path, DataLayout::kLabelled, data, progress);
  std::int32_t classes = status.ok() ? data.NumClasses : 0;
  AllReduce(run, "the class count of the data", &classes, 1, MPI_INT32_T, MPI_MAX);
  data.ClassCounts.resize(static_cast<std::size_t>(classes), 0);
  if (!status.ok()) std::fill(data.ClassCounts.begin(), data.ClassCounts.end(), 0);
  AllReduce(run, "the class counts of the data", data.ClassCounts.data(), classes, MPI_INT32_T, MPI_SUM);
  data.NumClasses = classes;
  // The fields without a number likewise: the sum of all runs' counts, and
  // the first of them nearest the start of the file (MINLOC takes the
  // smallest field of the smallest line).
  const bool found = status.ok() && data.NotNumbers.Count > 0;
  std::int64_t count = found ? data.NotNumbers.Count : 0;
  AllReduce(run, "the count of fields without a number", &count, 1, MPI_INT64_T, MPI_SUM);
  struct {
    long Line;
    int Field;
  } first = {found ? data.NotNumbers.FirstLine : LONG_MAX, found ? static_cast<int>(data.NotNumbers.FirstField) : 0};
  AllReduce(run, "the first field without a number", &first, 1, MPI_LONG_INT, MPI_MINLOC);
  data.NotNumbers = {count, count > 0 ? first.Line : 0, count > 0 ? first.Field : 0};
  return status;
}

void ReportChecksum(const ParallelRun& run, const Network& net) {
  std::fprintf(stderr, "replica %d checksum %016llx\n", run.Rank,
               static_cast<unsigned long long>(ReplicaChecksum(net)));
}

// The feature-matrix row of each training row this process holds, in the
// order it holds them: its slices lie one after the other, each with its N
// rows of context at both ends.
std::vector<std::int64_t> HeldMatrixRows(const ParallelRun& run, std::int32_t rows) {
  std::vector<std::int64_t> matrix_rows;
  std::int64_t next = 0;
  for (std::int64_t first = 0; first < rows; first += run.Plan.BunchSize) {
    const std::int64_t m = SliceOf(run.Plan, first).Count;
    for (std::int64_t k = 0; k < m; ++k) matrix_rows.push_back(next + k);
    if (m > 0) next += m + 2 * std::int64_t{run.Neighbors};
  }
  return matrix_rows;
}

// corvane's bunch epoch over this process's slices: the slices of every
// bunch lie one after the other in its matrix, each with its N rows of
// context at both ends, and the step of each bunch is the sum over the
// processes' slices, added by one all-reduce.
float TrainSlices(ParallelRun& run, Network& net, const EpochData& data, std::int32_t rows, float learn_rate) {
  BunchSharing sharing;
  sharing.RowsHeld = [&run](std::int64_t first) { return static_cast<std::int32_t>(SliceOf(run.Plan, first).Count); };
  sharing.ContextRows = 2 * run.Neighbors;
  sharing.FirstHeld = [&run](std::int64_t first) { return SliceOf(run.Plan, first).First; };
  sharing.Combine = [&run](float* values, std::int64_t count) {
    AllReduce(run, "the sum of a bunch's steps", values, static_cast<int>(count), MPI_FLOAT, MPI_SUM);
  };
  // A shuffled order names the held rows by their index among them.
  std::vector<std::int64_t> matrix_rows;
  std::vector<std::int64_t> file_rows;
  if (data.Order != nullptr) {
    matrix_rows = HeldMatrixRows(run, rows);
    sharing.HeldMatrixRows = matrix_rows.data();
    if (data.Sentences != nullptr) {
      for (std::int64_t first = 0; first < rows; first += run.Plan.BunchSize) {
        const RowRun slice = SliceOf(run.Plan, first);
        for (std::int64_t k = 0; k < slice.Count; ++k) file_rows.push_back(slice.First + k);
      }
      sharing.HeldFileRows = file_rows.data();
    }
  }
  EpochData slices = data;
  slices.Sharing = &sharing;
  const float error = TrainEpochBunch(net, slices, rows, learn_rate);
  if (run.ReportChecksums) ReportChecksum(run, net);
  return error;
}

// Each process counts the wrong rows of its validation share, held after its
// training slices; the counts are integers and add exactly.
float ValidateShare(ParallelRun& run, Network& net, const EpochData& data, std::int32_t rows) {
  std::int64_t matrix_rows = 0;
  std::int64_t label_rows = 0;
  for (std::int64_t first = 0; first < run.Plan.TrainingRows; first += run.Plan.BunchSize) {
    const std::int64_t m = SliceOf(run.Plan, first).Count;
    if (m > 0) matrix_rows += m + 2 * std::int64_t{run.Neighbors};
    label_rows += m;
  }
  const std::int32_t mine = static_cast<std::int32_t>(ValidationShareOf(run.Plan).Count);
  std::int64_t errors = 0;
  if (mine > 0) {
    EpochData share{data.FeatureMatrix + matrix_rows * data.Stride, data.RowLabels + label_rows, data.Stride,
                    nullptr, data.Team};
    share.Sentences = data.Sentences;
    share.FirstFileRow = ValidationShareOf(run.Plan).First;
    errors = CountValidationErrors(net, share, 0, mine);
  }
  AllReduce(run, "the sum of the validation errors", &errors, 1, MPI_INT64_T, MPI_SUM);
  return ErrorFraction(errors, rows);
}

}  // namespace

RunHooks ParallelHooks(ParallelRun& run) {
  RunHooks hooks;
  hooks.WritesFiles = run.Rank == 0;
  // Under mpirun or srun the standard input of process 0 comes from the
  // launcher, and a job runs unattended: a wait would hold every process.
  hooks.WaitsForKey = false;
  hooks.Program = "corvane-mpi";
  hooks.AllOk = [&run](bool ok) { return AllOk(run, ok); };
  hooks.Agree = [&run](const Status& mine) { return Agree(run, mine); };
  hooks.FailureSource = [&run] { return run.FailureSource; };
  hooks.Processes = run.Processes;
  hooks.FirstProcessValue = [&run](std::uint64_t value) {
    Broadcast(run, "process 0's checkpoint", &value, 1, MPI_UINT64_T, 0);
    return value;
  };
  if (run.Processes == 1) return hooks;
  hooks.AcceptsParameters = [&run](const RunParameters& params) { return AcceptsParameters(run, params); };
  hooks.AcceptsNetwork = [&run](const Network& net) { return AcceptsNetwork(run, net); };
  hooks.SelectsRows = true;
  hooks.CompareCopies = [&run](const std::string& path, const DataShape& shape) {
    return CompareCopies(run, path, shape);
  };
  hooks.AllocateRows = [&run](const RunParameters& params, const DataShape& shape, TrainingData& data) {
    return AllocateRows(run, params, shape, data);
  };
  hooks.ReadRows = [&run](const std::string& path, TrainingData& data, Progress* progress) {
    return ReadRows(run, path, data, progress);
  };
  hooks.HeldTrainingRows = [&run](std::int32_t rows) {
    return static_cast<std::int32_t>(HeldMatrixRows(run, rows).size());
  };
  hooks.TrainBunch = [&run](Network& net, const EpochData& data, std::int32_t rows, float learn_rate) {
    return TrainSlices(run, net, data, rows, learn_rate);
  };
  hooks.Validate = [&run](Network& net, const EpochData& data, std::int32_t, std::int32_t rows) {
    return ValidateShare(run, net, data, rows);
  };
  return hooks;
}
