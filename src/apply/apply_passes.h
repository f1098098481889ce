#pragma once
// What corvane-apply's passes share, whatever the input: the run's record,
// the window and norms of a matrix of rows, the bunch loop that classifies
// rows, and the program's failure lines. The data-file run (apply_run) and
// the utterance runs of HTK files and Kaldi tables (utterances) are built
// on it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "apply/apply_options.h"
#include "apply/frame_scores.h"
#include "apply/outputs.h"
#include "common/output_file.h"
#include "common/progress.h"
#include "common/thread_team.h"
#include "datafile/sentences.h"
#include "engine/forward_rows.h"
#include "net/network.h"
#include "datafile/input_record.h"
#include "datafile/norms.h"

// What every pass of the run shares: the network and how its outputs and
// inputs are treated. An empty string in a result means success; otherwise
// it is the one line the program prints.
struct Run {
  const ApplyOptions& Options;
  Network Net;
  bool HasNorms = false;
  Norms FeatureNorms;
  std::vector<float> LogPriors;
  // --classes: one name per output, or empty.
  std::vector<std::string> ClassNames;
  // Loading, rows and files done, on standard error.
  Progress* Reporter = nullptr;
  // The run's threads: loading and the bunch passes.
  ThreadTeam* Team = nullptr;
  // What the network was trained on, when the weights file has its record
  // beside it, and the scale of the rows it is fed (after the norms).
  bool HasRecord = false;
  InputRecord Record;
  FeatureStats Seen;
};

// N from the network's W inputs and the F features of `path`.
Status WindowNeighbors(const Network& net, std::int64_t features, const std::string& path,
                       std::int32_t& neighbors);
// Normalises every row of a widened matrix with the run's norms, if any.
Status NormaliseMatrix(const Run& run, float* matrix, std::int64_t rows, std::int64_t features,
                       const std::string& path);
// Refuses rows of another feature count than the network was trained on,
// when its record says.
Status CheckInputFeatures(const Run& run, std::int64_t features, const std::string& path);
// Adds `rows` rows of a matrix (after the norms) to the scale the run saw.
void AddSeenRows(Run& run, const float* rows, std::int64_t count);
// The warning, once the rows are read, when their scale is far from the
// training rows' (named `what`).
void WarnInputScale(const Run& run, const std::string& what);
// The first of `rows` rows of `outputs` values that holds a value that is
// not finite, or -1.
std::int64_t FirstNonFiniteRow(const float* values, std::int32_t rows, std::int32_t outputs);
std::string NonFiniteOutputs(const Run& run, const std::string& path, const char* unit, std::int64_t index);

// Classifies `rows` rows from `first` of a widened matrix, bunch by bunch,
// handing each bunch's outputs (turned into the requested kind) to `emit`
// after scoring them when `labels` is given.
// Reports the rows done to `progress` when it is given. Stops before
// handing on a bunch with an output that is not finite (inputs or norms
// beyond what the network can take) and returns that row, counted from
// `first`; -1 when every row was handed on.
// With `sentences`, windows stop at each sentence's ends as corvane's do
// (engine/windows.h). The passes are the forward rows of the network's engine
// (engine/forward_rows.h), the ones corvane's validation classifies with.
template <typename Emit>
std::int64_t ApplyRows(Run& run, const float* matrix, std::int32_t stride, std::int64_t first, std::int64_t rows,
                       const std::int32_t* labels, FrameScores* scores, Progress* progress, Emit&& emit,
                       const SentenceBounds* sentences = nullptr) {
  Network& net = run.Net;
  std::int64_t bad_row = -1;
  ForwardRows(net, {matrix, stride, 0, sentences}, first, rows, run.Team, progress, "Applying",
              [&](float* out, std::int64_t done, std::int32_t m) {
                if (scores) ScoreRows(*scores, out, m, net.NumOutputs, labels + first + done);
                TransformOutputs(out, m, net.NumOutputs, run.Options.Output, run.LogPriors);
                if (const std::int64_t bad = FirstNonFiniteRow(out, m, net.NumOutputs); bad >= 0) {
                  bad_row = done + bad;
                  return false;
                }
                emit(out, m);
                return true;
              });
  return bad_row;
}

// The output text: a file written whole, or a stream (standard output, a
// device, a FIFO) written as it goes.
struct OutputText {
  OutputFile File;
  FILE* Stream = nullptr;
};

// Opens the file of an output option (nothing for an empty name, standard
// output for "-").
Status OpenOutput(const std::string& path, OutputText& text);

// The program's failure: one line on standard error, status 1.
int Failure(const std::string& reason);
// An output that could not be written, named as given. Standard output's
// failure is said here, so its error flag is cleared: the program's last
// check of standard output would say it a second time.
int OutputFailure(const Status& status, FILE* stream);
