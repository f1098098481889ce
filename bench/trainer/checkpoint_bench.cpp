// The cost of the checkpoint a run commits after every epoch: writing,
// summing, syncing and renaming STEM.ckpt (WriteCheckpoint, as the run calls
// it), and reading and verifying it on resume, for the typical network
// (351-1024-61: 39 features, 4 neighbours) and the deep recipe's
// (351-1024-1024-1024-61, ReLU, momentum 0.9), with a fixed schedule and
// with cross-validation (which also keeps the best epoch's weights). The
// counter "bytes" is the file's size. The folder is CORVANE_BENCH_DIR, or
// the system's temporary folder: a sync costs what its file system costs.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "trainer/checkpoint.h"
#include "trainer/schedules.h"
#include "engine/optimiser.h"
#include "net/network.h"

namespace {

struct Setup {
  const char* Name;
  std::vector<std::int32_t> Sizes;
  std::int32_t HiddenType;
  float Momentum;
  bool CrossValidation;
};

const Setup kSetups[] = {
    {"351-1024-61", {351, 1024, 61}, Sigmoid, 0.0f, false},
    {"351-1024-61 cross-validation", {351, 1024, 61}, Sigmoid, 0.0f, true},
    {"deep relu momentum 0.9", {351, 1024, 1024, 1024, 61}, Relu, 0.9f, false},
    {"deep relu momentum 0.9 cross-validation", {351, 1024, 1024, 1024, 61}, Relu, 0.9f, true},
};

std::string Folder() {
  const char* dir = std::getenv("CORVANE_BENCH_DIR");
  return dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
}

struct State {
  Network Net;
  OptimiserState Velocity;
  CheckpointIdentity Identity;
  ScheduleState Schedule;
  std::string Path;

  explicit State(const Setup& setup) {
    CreateLayeredNetwork(Net, setup.Sizes, Softmax, setup.HiddenType, 0);
    InitScaled(Net, 1);
    StartMomentum(Velocity, Net, setup.Momentum);
    Identity.Arguments = "t\n0\n20\n0.002\n0\n1\n4\n1024\n";
    Schedule.EpochsDone = 7;
    if (setup.CrossValidation) SaveSnapshot(Net, Schedule.BestSnapshot);
    Path = Folder() + "/checkpoint_bench.ckpt";
  }
  CheckpointParts Parts() const { return {&Identity, &Schedule, 1, 2, &Net, &Velocity}; }
};

void BM_CommitCheckpoint(benchmark::State& state) {
  State run(kSetups[state.range(0)]);
  for (auto _ : state) {
    if (!WriteCheckpoint(run.Path, run.Parts()).ok()) state.SkipWithError("cannot write the checkpoint");
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(run.Path));
  state.SetLabel(kSetups[state.range(0)].Name);
  std::filesystem::remove(run.Path);
}

void BM_ReadCheckpoint(benchmark::State& state) {
  State run(kSetups[state.range(0)]);
  WriteCheckpoint(run.Path, run.Parts());
  for (auto _ : state) {
    Checkpoint read;
    if (!ReadCheckpoint(run.Path, read).ok()) state.SkipWithError("cannot read the checkpoint");
    benchmark::DoNotOptimize(read.Sum);
  }
  state.SetLabel(kSetups[state.range(0)].Name);
  std::filesystem::remove(run.Path);
}

BENCHMARK(BM_CommitCheckpoint)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadCheckpoint)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
