#include "kaldi/paired_table.h"

#include "common/printed.h"

namespace {

// Whether the utterance gives rows; when not, says why and counts it.
bool Pairs(const KaldiMatrix& matrix, Alignments& alignments, const std::function<void(const std::string&)>& warn,
           PairingSummary& summary, const AlignedUtterance*& aligned) {
  const auto say = [&warn](const std::string& text) {
    if (warn) warn(text);
  };
  const auto found = alignments.ByKey.find(matrix.Key);
  if (found == alignments.ByKey.end()) {
    say(Printed("utterance %s has no alignment; left out", matrix.Key.c_str()));
    ++summary.NoAlignment;
    return false;
  }
  AlignedUtterance& utterance = alignments.Utterances[found->second];
  if (utterance.Used) {
    say(Printed("utterance %s comes a second time in the features; left out", matrix.Key.c_str()));
    ++summary.Repeated;
    return false;
  }
  utterance.Used = true;
  if (utterance.Frames != matrix.Rows) {
    say(Printed("utterance %s has %lld frames of features and %lld of alignment; left out", matrix.Key.c_str(),
                static_cast<long long>(matrix.Rows), static_cast<long long>(utterance.Frames)));
    ++summary.CountsDiffer;
    return false;
  }
  if (matrix.Rows == 0) {
    say(Printed("utterance %s has no frames; left out", matrix.Key.c_str()));
    ++summary.NoFrames;
    return false;
  }
  aligned = &utterance;
  return true;
}

}  // namespace

std::string LeftOutText(const PairingSummary& s) {
  if (s.LeftOut() == 0) return {};
  const struct {
    std::int64_t Count;
    const char* Why;
  } reasons[] = {{s.CountsDiffer, "with frame counts that disagree"},
                 {s.NoAlignment, "without alignment"},
                 {s.NoFeatures, "without features"},
                 {s.NoFrames, "without frames"},
                 {s.Repeated, "repeated in the features"}};
  std::string parts;
  for (const auto& r : reasons) {
    if (r.Count == 0) continue;
    parts += (parts.empty() ? "" : ", ") + std::to_string(r.Count) + " " + r.Why;
  }
  return Printed("Left out %lld utterances (%s)", static_cast<long long>(s.LeftOut()), parts.c_str());
}

Status ReadPairedTable(const PairedTableRequest& request, Alignments& alignments,
                       const std::function<void(const std::string&)>& warn, PairingSummary& summary,
                       const PairedVisit& visit, Progress* progress, const std::function<Status()>& opened) {
  for (AlignedUtterance& utterance : alignments.Utterances) utterance.Used = false;
  KaldiMatrixReader features;
  if (Status open = features.Open(request.Features, request.Commands); !open.ok()) return open;
  if (opened) {
    if (Status after = opened(); !after.ok()) return after;
  }
  features.KeepCompressed(request.KeepCompressed);
  ProgressTask task(progress, request.Task, static_cast<std::int64_t>(alignments.Classes.size()), ProgressUnit::kRows);
  std::int64_t features_per_row = 0;
  std::string first_key;
  KaldiMatrix matrix;
  Notes notes;
  bool stop = false;
  while (!stop) {
    bool done = false;
    const Status next = features.Next(matrix, done, &notes);
    for (const std::string& text : notes.Texts) {
      if (warn) warn(text.substr(0, text.find('\n')));
    }
    notes.Texts.clear();
    if (!next.ok()) return next;
    if (done) break;
    const AlignedUtterance* aligned = nullptr;
    if (!Pairs(matrix, alignments, warn, summary, aligned)) continue;
    if (features_per_row == 0) {
      features_per_row = matrix.Cols;
      first_key = matrix.Key;
    } else if (matrix.Cols != features_per_row) {
      // One data file holds rows of one length only.
      return Refuse(StatusCode::kFieldCount,
                    Printed("Utterance %s of %s has %lld features per frame, utterance %s had %lld",
                            matrix.Key.c_str(), request.Features.c_str(), static_cast<long long>(matrix.Cols),
                            first_key.c_str(), static_cast<long long>(features_per_row)));
    }
    const PairedUtterance paired{matrix, alignments.Classes.data() + aligned->First, summary.Utterances};
    if (Status visited = visit(paired, stop); !visited.ok()) return visited;
    summary.Rows += matrix.Rows;
    ++summary.Utterances;
    task.Advance(summary.Rows);
  }
  task.End();
  if (stop) return {};
  for (const AlignedUtterance& utterance : alignments.Utterances) {
    if (utterance.Used) continue;
    if (warn) warn(Printed("utterance %s has an alignment but no features; left out", utterance.Key.c_str()));
    ++summary.NoFeatures;
  }
  if (summary.Rows == 0) {
    return Refuse(StatusCode::kNoRows, Printed("No utterance of %s has features and an alignment of as many frames",
                                               request.Features.c_str()));
  }
  return {};
}
