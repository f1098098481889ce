#include "norm/normalise_file.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/atomic_file.h"
#include "common/printed.h"
#include "converter/row_writer.h"
#include "trainer/line_reader.h"

namespace {

constexpr std::int64_t kBatchRows = 4096;

DataStatus CannotOpen(const std::string& path) {
  return {DataError::kCannotOpen, Printed("Cannot open %s: %s", path.c_str(), std::strerror(errno))};
}

DataStatus CannotWrite(const std::string& path) {
  return {DataError::kChanged, Printed("Cannot write %s: %s", path.c_str(), std::strerror(errno))};
}

// Runs fn(first, last) over [0, count) in two parts, the second on a thread
// of its own when the machine has a second core.
template <typename Fn>
void InTwoParts(std::int64_t count, Fn&& fn) {
  static const bool two_cores = std::thread::hardware_concurrency() > 1;
  const std::int64_t middle = count / 2;
  if (!two_cores || count < 64) {
    fn(0, 0, count);
    return;
  }
  std::thread second([&] { fn(1, middle, count); });
  fn(0, 0, middle);
  second.join();
}

// A batch of rows: first their text, then the parsed values.
struct RowBatch {
  std::vector<char> Text;
  std::vector<std::size_t> Starts;  // Count + 1 offsets into Text
  std::vector<long> LineNumbers;
  std::vector<float> Values;        // Count x F
  std::vector<std::int32_t> Classes;
  std::int64_t Count = 0;
};

// The next non-empty lines, at most kBatchRows; false when none is left.
bool ReadBatch(LineReader& reader, RowBatch& batch) {
  batch.Text.clear();
  batch.Starts.assign(1, 0);
  batch.LineNumbers.clear();
  batch.Count = 0;
  const char* line;
  std::size_t length;
  while (batch.Count < kBatchRows && reader.Next(line, length)) {
    if (length == 0) continue;
    batch.Text.insert(batch.Text.end(), line, line + length);
    batch.Starts.push_back(batch.Text.size());
    batch.LineNumbers.push_back(reader.line_number());
    ++batch.Count;
  }
  return batch.Count > 0;
}

// Parses the batch's rows with the loader's row parser; the first refusal
// in file order wins.
DataStatus ParseBatch(const RowParser& parser, RowBatch& batch) {
  const std::int64_t f = parser.NumFeatures;
  batch.Values.resize(static_cast<std::size_t>(batch.Count * f));
  batch.Classes.resize(static_cast<std::size_t>(batch.Count));
  DataStatus parts[2];
  InTwoParts(batch.Count, [&](int part, std::int64_t first, std::int64_t last) {
    for (std::int64_t r = first; r < last; ++r) {
      DataStatus status = ParseDataRow(parser, batch.Text.data() + batch.Starts[r],
                                       batch.Starts[r + 1] - batch.Starts[r], batch.LineNumbers[r],
                                       batch.Values.data() + r * f, batch.Classes[r]);
      if (!status.ok()) {
        parts[part] = std::move(status);
        return;
      }
    }
  });
  return parts[0].ok() ? parts[1] : parts[0];
}

// Normalised rows as the converter writes data files ("%f" values separated
// by commas, then the class number when labelled), two parts formatted at
// once and written in order.
class NormalisedWriter {
 public:
  NormalisedWriter(FILE* file, const Norms& norms, bool labelled)
      : file_(file), norms_(norms), labelled_(labelled) {
    const std::size_t row_chars = static_cast<std::size_t>(norms.NumFeatures) * kMaxValueChars + 32;
    for (auto& text : text_) text.resize(static_cast<std::size_t>(kBatchRows) * row_chars);
  }

  bool Write(float* values, const std::int32_t* classes, std::int64_t count) {
    std::size_t used[2] = {0, 0};
    InTwoParts(count, [&](int part, std::int64_t first, std::int64_t last) {
      char* p = text_[part].data();
      for (std::int64_t r = first; r < last; ++r) p = FormatRow(p, values + r * norms_.NumFeatures, classes[r]);
      used[part] = static_cast<std::size_t>(p - text_[part].data());
    });
    for (int part = 0; part < 2; ++part) {
      if (used[part] > 0 && std::fwrite(text_[part].data(), 1, used[part], file_) != used[part]) return false;
    }
    return true;
  }

 private:
  char* FormatRow(char* p, float* row, std::int32_t class_index) const {
    NormaliseRow(row, norms_);
    for (std::int32_t i = 0; i < norms_.NumFeatures; ++i) {
      p = FormatFixed6(p, row[i]);
      *p++ = ',';
    }
    if (labelled_) {
      p = std::to_chars(p, p + 16, class_index + 1).ptr;
    } else {
      --p;  // the last value's comma becomes the line end
    }
    *p++ = '\n';
    return p;
  }

  FILE* file_;
  const Norms& norms_;
  bool labelled_;
  std::vector<char> text_[2];
};

// The parsed rows between the two passes: per batch, its row count, the
// values and the classes, in an unnamed file (removed as soon as it is
// open) in the output's folder.
class RowSpill {
 public:
  ~RowSpill() {
    if (file_) std::fclose(file_);
  }
  bool Open(const std::string& out_path) {
    std::filesystem::path folder = std::filesystem::path(out_path).parent_path();
    std::string name = (folder.empty() ? std::string(".") : folder.string()) + "/.corvane-norm-rows-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    unlink(name.c_str());
    file_ = fdopen(fd, "w+b");
    if (!file_) close(fd);
    return file_ != nullptr;
  }
  bool Put(const RowBatch& batch) {
    return std::fwrite(&batch.Count, sizeof batch.Count, 1, file_) == 1 &&
           std::fwrite(batch.Values.data(), sizeof(float), batch.Values.size(), file_) == batch.Values.size() &&
           std::fwrite(batch.Classes.data(), sizeof(std::int32_t), batch.Classes.size(), file_) ==
               batch.Classes.size();
  }
  bool Rewind() { return std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0; }
  // The next batch into Values and Classes; false at the end or on error.
  bool Get(RowBatch& batch, std::int64_t features) {
    if (std::fread(&batch.Count, sizeof batch.Count, 1, file_) != 1) return false;
    batch.Values.resize(static_cast<std::size_t>(batch.Count * features));
    batch.Classes.resize(static_cast<std::size_t>(batch.Count));
    return std::fread(batch.Values.data(), sizeof(float), batch.Values.size(), file_) == batch.Values.size() &&
           std::fread(batch.Classes.data(), sizeof(std::int32_t), batch.Classes.size(), file_) ==
               batch.Classes.size();
  }

 private:
  FILE* file_ = nullptr;
};

// Reads every batch of the data file, parsed, into `use`; checks that the
// file still holds the rows the first pass counted.
template <typename Use>
DataStatus ForEachBatch(const RowParser& parser, std::int64_t expected_rows, Use&& use) {
  LineReader reader;
  if (!reader.Open(parser.Path)) return CannotOpen(parser.Path);
  RowBatch batch;
  std::int64_t rows = 0;
  while (ReadBatch(reader, batch)) {
    if (DataStatus status = ParseBatch(parser, batch); !status.ok()) return status;
    if (DataStatus status = use(batch); !status.ok()) return status;
    rows += batch.Count;
  }
  if (reader.failed() || (expected_rows >= 0 && rows != expected_rows)) {
    return {DataError::kChanged,
            Printed("Cannot read %s: it changed or could not be read while normalising", parser.Path.c_str())};
  }
  return {};
}

}  // namespace

DataStatus NormaliseWithNewNorms(const RowParser& parser, const DataShape& shape, std::int64_t training_rows,
                                 const std::string& out_path, Norms& norms) {
  AtomicFile out;
  if (!out.Open(out_path)) return CannotWrite(out_path);
  RowSpill spill;
  if (!spill.Open(out_path)) return CannotWrite(out_path);
  FeatureStats stats = StartFeatureStats(static_cast<std::int32_t>(parser.NumFeatures));
  const std::int64_t f = parser.NumFeatures;
  DataStatus status = ForEachBatch(parser, shape.NumRows, [&](const RowBatch& batch) -> DataStatus {
    for (std::int64_t r = 0; r < batch.Count && stats.Rows < training_rows; ++r) {
      AddRow(stats, batch.Values.data() + r * f);
    }
    if (!spill.Put(batch)) return CannotWrite(out_path);
    return {};
  });
  if (!status.ok()) return status;
  norms = FinishNorms(stats);

  if (!spill.Rewind()) return CannotWrite(out_path);
  NormalisedWriter writer(out.stream(), norms, parser.Layout == DataLayout::kLabelled);
  RowBatch batch;
  std::int64_t rows = 0;
  while (rows < shape.NumRows && spill.Get(batch, f)) {
    if (!writer.Write(batch.Values.data(), batch.Classes.data(), batch.Count)) return CannotWrite(out_path);
    rows += batch.Count;
  }
  if (rows != shape.NumRows || !out.Commit()) return CannotWrite(out_path);
  return {};
}

DataStatus NormaliseWithNorms(const RowParser& parser, const Norms& norms, const std::string& out_path) {
  AtomicFile out;
  if (!out.Open(out_path)) return CannotWrite(out_path);
  NormalisedWriter writer(out.stream(), norms, parser.Layout == DataLayout::kLabelled);
  DataStatus status = ForEachBatch(parser, -1, [&](RowBatch& batch) -> DataStatus {
    if (!writer.Write(batch.Values.data(), batch.Classes.data(), batch.Count)) return CannotWrite(out_path);
    return {};
  });
  if (!status.ok()) return status;
  if (!out.Commit()) return CannotWrite(out_path);
  return {};
}
