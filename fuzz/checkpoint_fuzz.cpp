// corvane's checkpoint (STEM.ckpt), as a run that resumes takes it up: read
// and verified, held against the network of the seeds' runs (fuzz/make-
// seeds.sh: a window of three rows of three features, four hidden neurons,
// six classes), with and without momentum and under AdamW, and restored into it when it
// fits. The checkpoint's own identity stands for the run's, so every input
// the reader accepts reaches the size checks and the restore. The file's
// check sum (its last 8 bytes, over what follows the magic and the version)
// would refuse nearly every mutation before its fields are read, so an input
// is read as it is and then once more with its sum made right.
//
// Stops the process when a checkpoint that was found to fit restores a
// network that differs from the checkpoint's values (RestoreCheckpoint must
// copy exactly what CheckCheckpoint measured).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/content_hash.h"
#include "fuzz/fuzz_support.h"
#include "engine/optimiser.h"
#include "net/network.h"
#include "trainer/checkpoint.h"
#include "trainer/schedules.h"

namespace {

struct SeedNetwork {
  Network Net;
  OptimiserState Plain;
  OptimiserState Moving;
  OptimiserState Adam;
  SeedNetwork() {
    if (!CreateLayeredNetwork(Net, 9, 4, 6, Softmax, 0) || !StartMomentum(Plain, Net, 0.0f) ||
        !StartMomentum(Moving, Net, 0.5f) || !StartOptimiser(Adam, Net, {.Kind = OptimiserKind::kAdamW})) {
      std::abort();
    }
  }
};

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "checkpoint: %s\n", what);
  std::abort();
}

// The magic and the version before the summed content, the sum after it.
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kSumBytes = 8;

// The input with the sum the writer would have given its content.
std::vector<std::uint8_t> WithRightSum(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  ContentHash sum;
  sum.Add(reinterpret_cast<const char*>(bytes.data()) + kHeaderBytes, size - kHeaderBytes - kSumBytes);
  const std::uint64_t value = sum.Value();
  std::memcpy(bytes.data() + size - kSumBytes, &value, kSumBytes);
  return bytes;
}

void TakeUp(const std::string& path, SeedNetwork& seed) {
  Checkpoint checkpoint;
  if (!ReadCheckpoint(path, checkpoint).ok()) return;
  for (OptimiserState* momentum : {&seed.Plain, &seed.Moving, &seed.Adam}) {
    if (!CheckCheckpoint(path, checkpoint, checkpoint.Identity, true, seed.Net, *momentum).ok()) continue;
    RestoreCheckpoint(checkpoint, seed.Net, *momentum);
    std::vector<float> restored;
    SaveSnapshot(seed.Net, restored);
    // Compared as bits: a NaN the file holds must come back as that NaN.
    if (restored.size() != checkpoint.Network.size() ||
        std::memcmp(restored.data(), checkpoint.Network.data(), restored.size() * sizeof(float)) != 0) {
      Fault("the restored network differs from the checkpoint's values");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SeedNetwork seed;
  TakeUp(WriteInput("t.ckpt", data, size), seed);
  if (size >= kHeaderBytes + kSumBytes) {
    const std::vector<std::uint8_t> summed = WithRightSum(data, size);
    TakeUp(WriteInput("t.ckpt", summed.data(), summed.size()), seed);
  }
  return 0;
}
