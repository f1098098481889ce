// The record of what a network was trained on, as corvane-apply and a
// continued corvane read it beside the weights file; an accepted record is
// written and read back to the same values, and held against rows of its
// own feature count.

#include <cstdlib>

#include "datafile/input_record.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteInput("t.wts.input", data, size);
  const std::string weights = path.substr(0, path.size() - std::string(".input").size());
  InputRecord record;
  bool found = false;
  if (!ReadInputRecordBeside(weights, record, found).ok() || !found) return 0;
  InputRecord back;
  if (!ParseInputRecord(InputRecordText(record), path, back).ok()) std::abort();
  if (back.NumFeatures != record.NumFeatures || back.Neighbors != record.Neighbors ||
      back.Sentences != record.Sentences || back.Rows != record.Rows || back.Means != record.Means ||
      back.Deviations != record.Deviations) {
    std::abort();
  }
  // Rows of its own count pass; their scale is held against it. Few
  // features only: the count is the record's, not backed by a row here.
  if (!CheckRecordedFeatures(record, record.NumFeatures, "rows", weights).ok()) std::abort();
  if (record.NumFeatures <= 64) {
    FeatureStats seen = StartFeatureStats(record.NumFeatures);
    std::vector<float> row(static_cast<std::size_t>(record.NumFeatures), 1.0f);
    AddRow(seen, row.data());
    static_cast<void>(ScaleWarning(record, seen, "rows", weights));
  }
  return 0;
}
