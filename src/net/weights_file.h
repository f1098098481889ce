#pragma once
// The weights file: a stored network that a later run continues from.
//
// Two text variants share a header of counts, one per line ("%i\n"): I, O, N,
// W, then NumLayers. A layered file (NumLayers >= 2) continues with the hidden
// layer sizes, the weights-present flag and the OutType; the wiring follows
// from the sizes. A connection-list file (NumLayers 0) continues with the
// flag, the OutType and one line per neuron listing its connections as
// positions in the weight, activation and delta buffers of one row. Both end
// with the W weights ("%f " each, then a line end) and the N biases ("%f "
// each, no final line end). Values below half a millionth in magnitude are
// thus stored as zero.
//
// A layered network whose hidden neurons are not of the type its OutType
// implies (ReLU; tanh under other outputs; sigmoid under tanh outputs) is
// written as a typed layered file: where the OutType stands, -1, then the
// hidden type's code (0 sigmoid, 3 tanh, 5 ReLU), then the OutType. Readers
// that know only the plain files refuse -1 as an output type rather than
// build the wrong neurons. Every other network is written exactly as before.

#include <cstdint>
#include <string>

#include "common/output_file.h"
#include "common/status.h"
#include "net/network.h"

// What the data asks of a network read from a file: exactly `Inputs` inputs
// (the data's window) and at least `MinOutputs` outputs (its classes).
struct NetworkFit {
  std::int32_t Inputs = 0;
  std::int32_t MinOutputs = 0;
};

// Builds `net` (freshly constructed) from the file at `path`, for bunches of
// `bunch_size` rows (a connection-list network always gets buffers of one
// row, as its indices describe). On success net.NumLayers tells the variant
// (0 for a connection list). Refuses, with one line naming the file:
// - kCannotOpen when the file cannot be opened, kNotRegular when it is a
//   directory, device or FIFO, kReadError when reading it failed;
// - kBadFormat when its content cannot describe a network: it ends early
//   (the header's counts are checked against what the file can still hold
//   before anything is allocated), holds a non-number where a count or index
//   belongs, a negative count, NumLayers 1, counts N or W that contradict
//   the layer sizes, an OutType outside 0 to 4, a hidden type other than 0,
//   3 or 5, or a connection index outside the buffers;
// - kBadValue when a weight or bias is not a number, or is NaN, infinite or
//   beyond the float range (the reason then names its line and column);
// - kIncompatible when `fit` is given and the header does not meet it.
//   Nothing is allocated then: only the header's counts, LayerSizes and
//   OutType are set in `net`, for the caller's report;
// - kNoMemory when the network the file describes could not be allocated
//   (the reason is "Not enough memory!").
// After any failure the network must not be used. A weights-present flag of
// 0 means the file carries no values: the network is initialised as a new
// one would be; a caller that needs trained values learns the flag through
// `weights_present`.
Status ReadWeights(Network& net, const std::string& path, std::int32_t bunch_size, const NetworkFit* fit = nullptr,
                   bool* weights_present = nullptr);

// Write the layered and the connection-list variant to `file`'s temporary
// file beside `path` and flush it to disk; `file.Commit()` then puts it in
// place, so the caller can first finish other files that belong with it.
// kCannotWrite with the system's reason when it could not be written (the
// target is untouched).
Status StageWeightsLayered(OutputFile& file, const std::string& path, const Network& net);
Status StageWeightsConnections(OutputFile& file, const std::string& path, const Network& net);
