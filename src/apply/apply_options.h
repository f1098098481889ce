#pragma once
// The command line of corvane-apply.

#include <cstdint>
#include <string>

#include "apply/outputs.h"
#include "console/command_line.h"

struct ApplyOptions {
  std::string Weights;
  std::string Data;       // the data file, or empty with an HTK list
  std::string HtkList;    // --htk
  std::string OutDir;     // --out-dir
  std::string KaldiIn;    // --kaldi-in, an rspecifier
  std::string KaldiOut;   // --kaldi-out, a wspecifier
  bool BigEndian = false;
  bool Unlabelled = false;
  OutputKind Output = OutputKind::kPosteriors;
  std::string Priors;     // --priors
  std::string Out;        // --out, "-" for standard output
  std::string Confusion;  // --confusion
  std::string Norms;      // --norms
  std::string Classes;    // --classes
  std::string Sentences;  // --sentences
  bool HasFraction = false;
  float TrainFraction = 0.0f;
  std::int32_t BunchSize = 1024;
};

// Whether --kaldi-out writes its archive to standard output (ark:-).
bool KaldiOutToStandardOutput(const ApplyOptions& options);

// A refusal of the command line that the usage text would not help with
// (an output on an input, say): one line on standard error, status 2.
int RefuseUsage(const std::string& reason);

// The help text, which a usage refusal shows after its line.
std::string ApplyHelpText();

// Reads the command line into `options`: the options, then the arguments
// held against the options they go with.
ParsedOptions ParseApplyOptions(int argc, char** argv, ApplyOptions& options);

// The reason an output would be written over an input or over another
// output, or empty: a refusal the usage text would not help with.
Status CheckOutputsApart(const ApplyOptions& options);
