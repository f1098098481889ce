#include "norm/normalise_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/output_file.h"
#include "common/background_writer.h"
#include "common/finite_scan.h"
#include "common/printed.h"
#include "datafile/row_text.h"

namespace {

Status CannotWrite(const std::string& path) {
  return {StatusCode::kCannotWrite, Printed("Cannot write %s: %s", path.c_str(), std::strerror(errno))};
}

Status CannotReadBack(const std::string& path) {
  return {StatusCode::kChanged,
          Printed("Cannot read %s: it changed or could not be read while normalising", path.c_str())};
}

// The first failure of a pass in the order of the loading steps.
Status Outcome(DataLoad& load) {
  if (!load.Measured.ok()) return std::move(load.Measured);
  if (!load.Prepared.ok()) return std::move(load.Prepared);
  return std::move(load.Read);
}

// A normalised value that is not finite fails the pass: an infinity or NaN
// in a data file would be read back as such by no tool that trains on it.
Status NotFinite(const NormPass& pass, std::int64_t row) {
  return {StatusCode::kBadValue,
          Printed("Normalising %s gives a value that is not finite in row %lld; its values are too far from the "
                  "means for the deviations",
                  pass.Data.c_str(), static_cast<long long>(row + 1))};
}

// Normalised rows in the text plessik writes data files in (datafile's row
// text: "%f" values separated by commas, then the class number when
// labelled). The rows of a block are normalised and formatted by the parts
// of the team, each into its own piece of text, which a thread of its own
// writes in order while the next block is formatted.
class NormalisedWriter {
 public:
  NormalisedWriter(const NormPass& pass, FILE* file, const Norms& norms)
      : pass_(pass),
        norms_(norms),
        labelled_(pass.Layout == DataLayout::kLabelled),
        team_(pass.Team),
        output_(file, pass.Out) {}

  // Normalises the rows in place; refuses a row whose values are not all
  // finite (NotFinite), and a write that fell short.
  Status Write(float* values, const std::int32_t* classes, std::int64_t count) {
    const std::int64_t f = norms_.NumFeatures;
    const std::size_t row_chars = RowTextChars(f);
    const int parts = team_ != nullptr ? team_->Parts() : 1;
    const bool split = WorthSplitting(team_, count * f * 16);
    TextBatch& batch = output_.Free();
    batch.Pieces.resize(static_cast<std::size_t>(parts));
    batch.Used.assign(static_cast<std::size_t>(parts), 0);
    std::vector<std::int64_t> first_bad(static_cast<std::size_t>(parts), -1);
    const auto format = [&](int part) {
      const PartRange r = PartOf(count, part, split ? parts : 1, 1);
      std::int64_t& bad = first_bad[static_cast<std::size_t>(part)];
      // The text grows as it is written: a row's longest text is several
      // times its usual one, and room for the longest would take memory
      // that two batches then hold twice.
      std::vector<char>& text = batch.Pieces[static_cast<std::size_t>(part)];
      std::size_t used = 0;
      for (std::int64_t row = r.begin; row < r.end; ++row) {
        if (text.size() - used < row_chars) text.resize(std::max(text.size() * 2, used + row_chars));
        float* row_values = values + row * f;
        NormaliseRow(row_values, norms_);
        if (bad < 0 && FirstNonFinite(row_values, static_cast<std::size_t>(f)) >= 0) bad = row;
        used = static_cast<std::size_t>(FormatRow(text.data() + used, row_values, classes ? classes[row] : 0) -
                                        text.data());
      }
      batch.Used[static_cast<std::size_t>(part)] = used;
    };
    if (split) {
      team_->Run([&](int part) { format(part); }, Linger::kSpin, parts);
    } else {
      format(0);
    }
    // The parts run in row order: the first part that met one has the first.
    for (std::int64_t bad : first_bad) {
      if (bad >= 0) {
        // The block is not handed on.
        return NotFinite(pass_, rows_before_ + bad);
      }
    }
    rows_before_ += count;
    return output_.Hand();
  }
  // Waits for the last block's text; refuses when any write fell short.
  Status Finish() { return output_.Finish(); }

 private:
  char* FormatRow(char* p, const float* row, std::int32_t class_index) const {
    return labelled_ ? FormatLabelledRow(p, row, norms_.NumFeatures, class_index + 1)
                     : FormatUnlabelledRow(p, row, norms_.NumFeatures);
  }

  const NormPass& pass_;
  const Norms& norms_;
  bool labelled_;
  ThreadTeam* team_;
  BackgroundWriter output_;
  std::int64_t rows_before_ = 0;
};

// The parsed rows between the passes: per block, its row count, the
// statistics of the rows before it, the values and the classes, in an
// unnamed file (removed as soon as it is open) in the output's folder. A
// thread of its own writes each block while the next one is parsed.
class RowSpill {
 public:
  RowSpill(std::int64_t features, bool labelled) : features_(features), labelled_(labelled) {}
  ~RowSpill() {
    output_.reset();
    if (file_) std::fclose(file_);
  }
  // Refuses as a failure to write OUT when no such file can be made there.
  Status Open(const std::string& out_path) {
    std::filesystem::path folder = std::filesystem::path(out_path).parent_path();
    std::string name = (folder.empty() ? std::string(".") : folder.string()) + "/.corvane-norm-rows-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) return CannotWrite(out_path);
    unlink(name.c_str());
    file_ = fdopen(fd, "w+b");
    if (!file_) {
      const Status failed = CannotWrite(out_path);
      close(fd);
      return failed;
    }
    // Its failures are said as failures to write the output it is beside.
    output_ = std::make_unique<BackgroundWriter>(file_, out_path, BackgroundWriter::Writeback::kLeftToSystem);
    return {};
  }
  // Keeps the block with `before`, the statistics of the rows before it.
  Status Put(const RowBlock& block, const FeatureStats& before) {
    const std::size_t sums = sizeof(double) * static_cast<std::size_t>(features_);
    TextBatch& batch = output_->Free();
    batch.Pieces.resize(1);
    std::vector<char>& bytes = batch.Pieces[0];
    bytes.resize(sizeof block.Count + 2 * sums + BodyBytes(block.Count));
    char* p = bytes.data();
    p = Append(p, &block.Count, sizeof block.Count);
    p = Append(p, before.Means.data(), sums);
    p = Append(p, before.SquaredDeviations.data(), sums);
    p = Append(p, block.Values, ValueBytes(block.Count));
    Append(p, block.Labels, BodyBytes(block.Count) - ValueBytes(block.Count));
    batch.Used.assign(1, bytes.size());
    return output_->Hand();
  }
  Status Rewind(const std::string& out_path) {
    if (Status finished = output_->Finish(); !finished.ok()) return finished;
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return CannotWrite(out_path);
    return {};
  }
  // The next block's row count and the statistics before it; false at the
  // end or on error. Its rows follow (Get or Skip).
  bool Head(std::int64_t& count, FeatureStats& before) {
    const std::size_t f = static_cast<std::size_t>(features_);
    before.Means.resize(f);
    before.SquaredDeviations.resize(f);
    return std::fread(&count, sizeof count, 1, file_) == 1 && count >= 0 &&
           std::fread(before.Means.data(), sizeof(double), f, file_) == f &&
           std::fread(before.SquaredDeviations.data(), sizeof(double), f, file_) == f;
  }
  // The rows of the block whose head was read last into `values` and
  // `classes` (these only when labelled).
  bool Get(std::int64_t count, std::vector<float>& values, std::vector<std::int32_t>& classes) {
    values.resize(static_cast<std::size_t>(count * features_));
    classes.resize(labelled_ ? static_cast<std::size_t>(count) : 0);
    return std::fread(values.data(), sizeof(float), values.size(), file_) == values.size() &&
           std::fread(classes.data(), sizeof(std::int32_t), classes.size(), file_) == classes.size();
  }
  bool Skip(std::int64_t count) { return std::fseek(file_, static_cast<long>(BodyBytes(count)), SEEK_CUR) == 0; }

 private:
  static char* Append(char* p, const void* data, std::size_t bytes) {
    if (bytes > 0) std::memcpy(p, data, bytes);
    return p + bytes;
  }
  std::size_t ValueBytes(std::int64_t count) const {
    return sizeof(float) * static_cast<std::size_t>(count * features_);
  }
  std::size_t BodyBytes(std::int64_t count) const {
    return ValueBytes(count) + (labelled_ ? sizeof(std::int32_t) * static_cast<std::size_t>(count) : 0);
  }

  std::int64_t features_;
  bool labelled_;
  FILE* file_ = nullptr;
  std::unique_ptr<BackgroundWriter> output_;
};

// Adds `count` rows to the statistics, split over the team by features:
// every feature's sums are those of AddRow row after row.
void AddRowsOnTeam(FeatureStats& stats, const float* rows, std::int64_t count, ThreadTeam* team) {
  const std::int64_t f = static_cast<std::int64_t>(stats.Means.size());
  const auto group = static_cast<std::int64_t>(kStatsGroup);
  SplitRange(team, f, group, count * 4, Linger::kSpin, [&](std::int64_t first, std::int64_t last) {
    AddRowFeatures(stats, rows, count, static_cast<std::size_t>(first), static_cast<std::size_t>(last));
  });
  stats.Rows += count;
}

}  // namespace

Status NormaliseWithNewNorms(const NormPass& pass,
                                 const std::function<Status(std::int64_t rows, std::int64_t& training)>& training_rows,
                                 const std::function<Status(const Norms& norms)>& norms_ready, Norms& norms) {
  const bool labelled = pass.Layout == DataLayout::kLabelled;
  std::unique_ptr<RowSpill> spill;
  FeatureStats stats;
  RowStream stream;
  stream.Start = [&](std::int64_t f) -> Status {
    spill = std::make_unique<RowSpill>(f, labelled);
    stats = StartFeatureStats(static_cast<std::int32_t>(f));
    if (Status opened = spill->Open(pass.Out); !opened.ok()) return opened;
    return {};
  };
  // The statistics of all rows as they come, with those before each block
  // kept beside it: the training rows are known only once every row is
  // counted, and their statistics are then those before the block where
  // they end plus that block's first rows, without reading the rest again.
  stream.Take = [&](RowBlock& block) -> Status {
    if (Status put = spill->Put(block, stats); !put.ok()) return put;
    AddRowsOnTeam(stats, block.Values, block.Count, pass.Team);
    return {};
  };
  DataLoad load = StreamDataRows(pass.Data, pass.Layout, stream, pass.Team, pass.Reporter, "Reading rows");
  if (pass.NotNumbers) *pass.NotNumbers = load.NotNumbers;
  if (!load.Measured.ok() || !load.Prepared.ok()) return Outcome(load);
  std::int64_t training = 0;
  if (Status status = training_rows(load.Shape.NumRows, training); !status.ok()) return status;
  if (!load.Read.ok()) return std::move(load.Read);
  const std::int64_t rows = load.Shape.NumRows;

  std::vector<float> values;
  std::vector<std::int32_t> classes;
  std::int64_t count = 0;
  FeatureStats before;
  if (Status rewound = spill->Rewind(pass.Out); !rewound.ok()) return rewound;
  while (stats.Rows > training) {
    if (!spill->Head(count, before)) return CannotReadBack(pass.Data);
    if (before.Rows + count < training) {
      if (!spill->Skip(count)) return CannotReadBack(pass.Data);
      before.Rows += count;
      continue;
    }
    if (!spill->Get(count, values, classes)) return CannotReadBack(pass.Data);
    const std::int64_t first = before.Rows;
    stats = std::move(before);
    stats.Rows = first;
    AddRowsOnTeam(stats, values.data(), training - first, pass.Team);
  }
  norms = FinishNorms(stats);
  if (Status status = norms_ready(norms); !status.ok()) return status;

  OutputFile& out = *pass.Output;
  if (Status opened = out.Open(pass.Out); !opened.ok()) return opened;
  if (Status rewound = spill->Rewind(pass.Out); !rewound.ok()) return rewound;
  NormalisedWriter writer(pass, out.stream(), norms);
  std::int64_t written = 0;
  ProgressTask task(pass.Reporter, "Writing rows", rows, ProgressUnit::kRows);
  while (written < rows && spill->Head(count, before) && spill->Get(count, values, classes)) {
    if (Status put = writer.Write(values.data(), labelled ? classes.data() : nullptr, count); !put.ok()) return put;
    written += count;
    task.Advance(written);
  }
  if (written != rows) return CannotReadBack(pass.Data);
  if (Status finished = writer.Finish(); !finished.ok()) return finished;
  return out.Finish();
}

Status NormaliseWithNorms(const NormPass& pass,
                              const std::function<Status(std::int64_t features, Norms& norms)>& norms_for) {
  Norms norms;
  OutputFile& out = *pass.Output;
  std::unique_ptr<NormalisedWriter> writer;
  RowStream stream;
  stream.Start = [&](std::int64_t f) -> Status {
    if (Status status = norms_for(f, norms); !status.ok()) return status;
    if (Status opened = out.Open(pass.Out); !opened.ok()) return opened;
    writer = std::make_unique<NormalisedWriter>(pass, out.stream(), norms);
    return {};
  };
  stream.Take = [&](RowBlock& block) -> Status { return writer->Write(block.Values, block.Labels, block.Count); };
  DataLoad load = StreamDataRows(pass.Data, pass.Layout, stream, pass.Team, pass.Reporter, "Normalising");
  if (pass.NotNumbers) *pass.NotNumbers = load.NotNumbers;
  if (Status status = Outcome(load); !status.ok()) return status;
  if (!writer) return CannotWrite(pass.Out);
  if (Status finished = writer->Finish(); !finished.ok()) return finished;
  return out.Finish();
}
