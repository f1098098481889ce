#include "apply/apply_passes.h"

#include <cerrno>
#include <cstring>

#include "common/finite_scan.h"
#include "common/printed.h"

Status WindowNeighbors(const Network& net, std::int64_t features, const std::string& path,
                       std::int32_t& neighbors) {
  const std::int64_t inputs = net.NumInputs;
  if (features < 1 || inputs % features != 0 || (inputs / features) % 2 == 0) {
    return Refuse(StatusCode::kIncompatible, Printed("The network takes %lld inputs, which is not an odd multiple of the %lld features of %s",
                   static_cast<long long>(inputs), static_cast<long long>(features), path.c_str()));
  }
  neighbors = static_cast<std::int32_t>((inputs / features - 1) / 2);
  return {};
}

Status NormaliseMatrix(const Run& run, float* matrix, std::int64_t rows, std::int64_t features,
                       const std::string& path) {
  if (!run.HasNorms) return {};
  if (run.FeatureNorms.NumFeatures != features) {
    return Refuse(StatusCode::kFieldCount,
                  Printed("Norms file %s holds %d features, %s has %lld", run.Options.Norms.c_str(),
                          run.FeatureNorms.NumFeatures, path.c_str(), static_cast<long long>(features)));
  }
  // Every row of the widened matrix, copies included: a copy of a
  // normalised row is the normalised copy.
  SplitRange(run.Team, rows, 1, features * 16, Linger::kSpin, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t r = first; r < last; ++r) NormaliseRowAsStored(matrix + r * features, run.FeatureNorms);
  });
  return {};
}

Status CheckInputFeatures(const Run& run, std::int64_t features, const std::string& path) {
  if (!run.HasRecord) return {};
  return CheckRecordedFeatures(run.Record, features, path, run.Options.Weights);
}

void AddSeenRows(Run& run, const float* rows, std::int64_t count) {
  if (!run.HasRecord || count <= 0) return;
  if (run.Seen.Means.empty()) run.Seen = StartFeatureStats(run.Record.NumFeatures);
  AddRowFeatures(run.Seen, rows, count, 0, run.Seen.Means.size());
  run.Seen.Rows += count;
}

void WarnInputScale(const Run& run, const std::string& what) {
  if (!run.HasRecord) return;
  const std::string warning = ScaleWarning(run.Record, run.Seen, what, run.Options.Weights);
  if (!warning.empty()) std::fprintf(stderr, "corvane-apply: warning: %s\n", warning.c_str());
}

std::int64_t FirstNonFiniteRow(const float* values, std::int32_t rows, std::int32_t outputs) {
  const std::int64_t at = FirstNonFinite(values, static_cast<std::size_t>(rows) * static_cast<std::size_t>(outputs));
  return at < 0 ? -1 : at / outputs;
}

std::string NonFiniteOutputs(const Run& run, const std::string& path, const char* unit, std::int64_t index) {
  return Printed("The network's outputs for %s %lld of %s are not finite numbers%s", unit,
                 static_cast<long long>(index), path.c_str(),
                 run.HasNorms ? " (are the norms those of its features?)" : "");
}

Status OpenOutput(const std::string& path, OutputText& text) {
  if (path.empty()) return {};
  if (path == "-") {
    text.File.OpenStandardOutput(path);
  } else if (Status opened = text.File.Open(path); !opened.ok()) {
    return opened;
  }
  text.Stream = text.File.stream();
  return {};
}

int Failure(const std::string& reason) {
  std::fprintf(stderr, "corvane-apply: %s\n", reason.c_str());
  return 1;
}

int OutputFailure(const Status& failed, FILE* stream) {
  const int status = Failure(failed.Reason);
  if (stream == stdout) std::clearerr(stdout);
  return status;
}
