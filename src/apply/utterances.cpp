#include "apply/utterances.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "apply/htk_list.h"
#include "common/block_writer.h"
#include "common/input_file.h"
#include "common/printed.h"
#include "common/same_file.h"
#include "datafile/training_data.h"
#include "htk/param_file.h"
#include "kaldi/kaldi_table.h"

namespace {

// HTK's parameter kind for user-defined features.
constexpr std::int16_t kHtkUser = 9;

Status ReadHtkFile(const Run& run, const std::string& path, ParamFile& param) {
  FileHandle file;
  if (Status opened = OpenInputFile(path, file); !opened.ok()) return opened;
  Status status = ReadParamFile(file.get(), path, run.Options.BigEndian, param);
  if (!status.ok() && param.OtherOrderFits) {
    status.Reason += run.Options.BigEndian
                         ? " (it reads as a valid header in the other byte order: try without --big-endian)"
                         : " (it reads as a valid header in the other byte order: try --big-endian)";
  }
  return status;
}

void PutWord(std::vector<unsigned char>& bytes, const void* word, std::size_t size, bool swap) {
  unsigned char b[4];
  std::memcpy(b, word, size);
  if (swap) ReverseBytes(b, size);
  bytes.insert(bytes.end(), b, b + size);
}

// The output file of one utterance: the 12-byte header, then the frames,
// in the byte order the input came in.
Status WriteHtkOutputs(const std::string& path, const std::vector<float>& values, std::int32_t frames,
                       std::int32_t outputs, std::int32_t period, bool swap) {
  std::vector<unsigned char> bytes;
  bytes.reserve(12 + values.size() * 4);
  const std::int16_t sample_size = static_cast<std::int16_t>(outputs * 4);
  PutWord(bytes, &frames, 4, swap);
  PutWord(bytes, &period, 4, swap);
  PutWord(bytes, &sample_size, 2, swap);
  PutWord(bytes, &kHtkUser, 2, swap);
  for (float v : values) PutWord(bytes, &v, 4, swap);
  OutputFile file;
  if (Status opened = file.Open(path); !opened.ok()) return opened;
  std::fwrite(bytes.data(), 1, bytes.size(), file.stream());
  return file.Commit();
}

// Classifies the `n` frames of `f` values of one utterance, each on its own:
// the frames are widened as the loader widens a data file, so windows are
// clamped at the utterance's ends. `name` says which utterance in messages.
// `values` receives the n x O outputs of the requested kind; n >= 1 (the
// readers refuse an utterance without frames).
Status ClassifyUtterance(Run& run, const float* frames, std::int64_t n, std::int64_t f, const std::string& name,
                         std::vector<float>& values) {
  std::int32_t neighbors = 0;
  if (Status counted = CheckInputFeatures(run, f, name); !counted.ok()) return counted;
  if (Status window = WindowNeighbors(run.Net, f, name, neighbors); !window.ok()) return window;
  const std::int64_t matrix_rows = n + 2 * std::int64_t{neighbors};
  auto matrix = AlignedBuffer<float>::Allocate(static_cast<std::size_t>(matrix_rows * f));
  if (!matrix) {
    return Refuse(StatusCode::kNoMemory,
                  Printed("Not enough memory for the %lld frames of %s", static_cast<long long>(n), name.c_str()));
  }
  float* p = matrix.data();
  std::memcpy(p, frames, f * sizeof(float));
  p = AppendRowCopies(p + f, f, neighbors);
  std::memcpy(p, frames + f, (n - 1) * f * sizeof(float));
  AppendRowCopies(p + (n - 1) * f, f, neighbors);
  if (Status normalised = NormaliseMatrix(run, matrix.data(), matrix_rows, f, name); !normalised.ok()) {
    return normalised;
  }
  AddSeenRows(run, matrix.data() + std::int64_t{neighbors} * f, n);

  const std::int32_t outputs = run.Net.NumOutputs;
  values.clear();
  values.reserve(static_cast<std::size_t>(n) * outputs);
  const std::int64_t bad =
      ApplyRows(run, matrix.data(), static_cast<std::int32_t>(f), 0, n, nullptr, nullptr, nullptr,
                [&](const float* out, std::int32_t m) { values.insert(values.end(), out, out + std::size_t(m) * outputs); });
  // Frames are counted from 0, as in the readers' messages.
  if (bad >= 0) return Refuse(StatusCode::kBadValue, NonFiniteOutputs(run, name, "frame", bad));
  return {};
}

// The outputs of a run over utterances besides --htk's files: the rows of
// every utterance one after another (--out), and one matrix per utterance
// under its id (--kaldi-out). Both are committed only after the last
// utterance, so a failure on the way leaves neither.
struct UtteranceOutputs {
  OutputText Text;
  std::optional<BlockWriter> Rows;
  std::optional<KaldiMatrixWriter> Matrices;
};

Status OpenUtteranceOutputs(const ApplyOptions& o, UtteranceOutputs& outputs) {
  if (Status opened = OpenOutput(o.Out, outputs.Text); !opened.ok()) return opened;
  if (outputs.Text.Stream) outputs.Rows.emplace(outputs.Text.Stream, o.Out);
  if (o.KaldiOut.empty()) return {};
  outputs.Matrices.emplace();
  return outputs.Matrices->Open(o.KaldiOut);
}

Status PutUtterance(const Run& run, UtteranceOutputs& outputs, const std::string& key,
                    const std::vector<float>& values) {
  const std::int32_t o = run.Net.NumOutputs;
  const std::int64_t frames = static_cast<std::int64_t>(values.size()) / o;
  if (outputs.Rows) WriteOutputRows(*outputs.Rows, values.data(), static_cast<std::int32_t>(frames), o);
  if (!outputs.Matrices) return {};
  return outputs.Matrices->Write(key, values.data(), frames, o);
}

// Ends the run's outputs as one set: everything written and synced, and
// every target checked, before the first is renamed; then the archive, its
// scp file, and the rows last.
int CommitUtteranceOutputs(const ApplyOptions& o, UtteranceOutputs& outputs) {
  OutputText& text = outputs.Text;
  if (text.Stream) {
    if (Status flushed = outputs.Rows->Flush(); !flushed.ok()) return OutputFailure(flushed, text.Stream);
  }
  std::vector<OutputFile*> set;
  if (outputs.Matrices) {
    if (Status written = outputs.Matrices->Failure(); !written.ok()) return Failure(written.Reason);
    set = outputs.Matrices->Outputs();
  }
  set.push_back(&text.File);
  if (Status committed = CommitOutputs(set); !committed.ok()) {
    // Said once: the program's last check of standard output would say a
    // failure there a second time.
    if (KaldiOutToStandardOutput(o)) std::clearerr(stdout);
    return OutputFailure(committed, text.Stream);
  }
  return 0;
}

// A failure met on the way: rows already sent to standard output stay
// there, ended by the message; files are not put in place.
int UtteranceFailure(UtteranceOutputs& outputs, const Status& failed) {
  if (outputs.Rows && !outputs.Text.File.staged()) static_cast<void>(outputs.Rows->Flush());
  return Failure(failed.Reason);
}

Status ApplyToHtkFile(Run& run, const std::string& path, UtteranceOutputs& outputs) {
  ParamFile param;
  if (Status read = ReadHtkFile(run, path, param); !read.ok()) return read;
  std::vector<float> values;
  if (Status classified =
          ClassifyUtterance(run, FrameValues(param, 0), param.NSamples, param.ValuesPerFrame, path, values);
      !classified.ok()) {
    return classified;
  }
  if (!run.Options.OutDir.empty()) {
    const std::string out_path = (std::filesystem::path(run.Options.OutDir) / BaseName(path)).string();
    if (Status written = WriteHtkOutputs(out_path, values, param.NSamples, run.Net.NumOutputs, param.SampPeriod,
                                         run.Options.BigEndian);
        !written.ok()) {
      return written;
    }
  }
  // Keyed as Kaldi's tables of the same corpus key it, so that the
  // matrices pair with its features (paste-feats, the decoders).
  return PutUtterance(run, outputs, UtteranceId(path), values);
}

// Whether the output `identity` is one of `inputs`; `found` names it.
bool IsInput(const std::map<std::pair<dev_t, ino_t>, std::string>& inputs, const FileIdentity& identity,
             std::string& found) {
  if (!identity.Exists) return false;
  const auto place = inputs.find(std::make_pair(identity.Device, identity.Inode));
  if (place == inputs.end()) return false;
  found = place->second;
  return true;
}

// Refuses (kSameFile) an output file of the list that would be written over
// one of the run's inputs (a listed parameter file, the list, the weights,
// norms or priors). Checked for every file before the first is written:
// an --out-dir that is the folder of the parameter files would otherwise
// replace each one by its outputs, and --kaldi-out may name one of them.
// Two listed files never share an output, as the list's reader refuses
// equal base names.
Status CheckHtkOutputs(const ApplyOptions& o, const std::vector<std::string>& paths) {
  std::map<std::pair<dev_t, ino_t>, std::string> inputs;
  const auto add = [&inputs](const std::string& path) {
    const FileIdentity identity = IdentityOf(path);
    if (identity.Exists) inputs.emplace(std::make_pair(identity.Device, identity.Inode), path);
  };
  for (const std::string* path : {&o.Weights, &o.HtkList, &o.Priors, &o.Norms}) {
    if (!path->empty()) add(*path);
  }
  for (const std::string& path : paths) add(path);
  std::string found;
  for (const std::string& target : KaldiMatrixWriter::TargetsOf(o.KaldiOut)) {
    if (IsInput(inputs, IdentityOf(target), found)) {
      return Refuse(StatusCode::kSameFile, "--kaldi-out " + o.KaldiOut + " would replace the input " + found);
    }
  }
  if (o.OutDir.empty()) return {};
  for (const std::string& path : paths) {
    const std::string out_path = (std::filesystem::path(o.OutDir) / BaseName(path)).string();
    if (IsInput(inputs, IdentityOf(out_path), found)) {
      return Refuse(StatusCode::kSameFile,
                    "--out-dir " + o.OutDir + ": the output of " + path + " would replace the input " + found);
    }
  }
  return {};
}

// Refuses two listed files that would give matrices of one utterance id
// (utt001.mfc and utt001.plp). Their base names differ, so their
// HTK output files do not collide; a table with a key twice does.
Status RepeatedUtteranceId(const ApplyOptions& o, const std::vector<std::string>& paths) {
  if (o.KaldiOut.empty()) return {};
  std::map<std::string, const std::string*> ids;
  for (const std::string& path : paths) {
    const auto [place, added] = ids.emplace(UtteranceId(path), &path);
    if (!added) {
      return Refuse(StatusCode::kBadFormat, "List " + o.HtkList + " names " + *place->second + " and " + path +
                                                ", both utterance " + place->first + " of --kaldi-out " + o.KaldiOut);
    }
  }
  return {};
}

}  // namespace

int ApplyToHtkList(Run& run) {
  const ApplyOptions& o = run.Options;
  if (!o.OutDir.empty()) {
    if (run.Net.NumOutputs * 4 > 32767) {
      return Failure(Printed("The network's %d outputs do not fit the 2-byte sample size of an HTK file",
                             run.Net.NumOutputs));
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(o.OutDir, ec)) {
      return Failure("The output folder " + o.OutDir + " does not exist or is not a folder");
    }
  }
  std::vector<std::string> paths;
  if (Status read = ReadHtkList(o.HtkList, paths); !read.ok()) return Failure(read.Reason);
  // Refused as the other outputs on an input are (status 2), though only
  // the list shows it.
  if (Status apart = CheckHtkOutputs(o, paths); !apart.ok()) return RefuseUsage(apart.Reason);
  if (Status distinct = RepeatedUtteranceId(o, paths); !distinct.ok()) return Failure(distinct.Reason);
  UtteranceOutputs outputs;
  if (Status opened = OpenUtteranceOutputs(o, outputs); !opened.ok()) return Failure(opened.Reason);
  ProgressTask task(run.Reporter, "Applying", static_cast<std::int64_t>(paths.size()), ProgressUnit::kFiles);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (Status applied = ApplyToHtkFile(run, paths[i], outputs); !applied.ok()) {
      task.End();
      return UtteranceFailure(outputs, applied);
    }
    task.Advance(static_cast<std::int64_t>(i + 1));
  }
  task.End();
  WarnInputScale(run, "the files of " + o.HtkList);
  return CommitUtteranceOutputs(o, outputs);
}

int ApplyToKaldiTable(Run& run) {
  const ApplyOptions& o = run.Options;
  KaldiMatrixReader table;
  // The user's own command line: a command in it runs, as Kaldi runs it.
  if (Status opened = table.Open(o.KaldiIn, TableCommands::kRun); !opened.ok()) return Failure(opened.Reason);
  UtteranceOutputs outputs;
  if (Status opened = OpenUtteranceOutputs(o, outputs); !opened.ok()) return Failure(opened.Reason);
  // The table's length is not known before its end: the line counts frames.
  ProgressTask task(run.Reporter, "Applying", 0, ProgressUnit::kRows);
  std::int64_t frames_done = 0;
  KaldiMatrix matrix;
  std::vector<float> values;
  Notes warnings;
  bool saw_utterance = false;
  for (bool done = false;;) {
    const Status next = table.Next(matrix, done, &warnings);
    for (const std::string& text : warnings.Texts) std::fprintf(stderr, "corvane-apply: warning: %s", text.c_str());
    warnings.Texts.clear();
    if (!next.ok()) {
      task.End();
      return UtteranceFailure(outputs, next);
    }
    if (done) break;
    saw_utterance = true;
    const std::string name = "utterance " + matrix.Key + " of " + o.KaldiIn;
    // An HTK file without frames is refused by its reader; an empty matrix
    // is refused here, alike.
    Status put = matrix.Rows == 0 ? Refuse(StatusCode::kNoRows, Printed("Utterance %s of %s holds no frames",
                                                                     matrix.Key.c_str(), o.KaldiIn.c_str()))
                                  : ClassifyUtterance(run, matrix.Values.data(), matrix.Rows, matrix.Cols, name, values);
    if (put.ok()) put = PutUtterance(run, outputs, matrix.Key, values);
    if (!put.ok()) {
      task.End();
      return UtteranceFailure(outputs, put);
    }
    frames_done += matrix.Rows;
    task.Advance(frames_done);
  }
  task.End();
  // An empty table (an empty archive or scp, nothing on standard input) is
  // almost always a step of the recipe that failed before this one; empty
  // outputs would hide it, as an empty --htk list would.
  if (!saw_utterance) {
    return Failure(Printed("The table %s holds no utterance", o.KaldiIn.c_str()));
  }
  WarnInputScale(run, "the table " + o.KaldiIn);
  return CommitUtteranceOutputs(o, outputs);
}
