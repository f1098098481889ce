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

#include <cstdint>
#include <string>

#include "net/network.h"

inline constexpr std::int32_t kWeightsFileUnreadable = -1;
inline constexpr std::int32_t kWeightsFileRefused = -2;

// Builds `net` (freshly constructed) from the file at `path`, for bunches of
// `bunchSize` rows (a connection-list network always gets buffers of one
// row, as its indices describe). Returns NumLayers (0 for a connection
// list), kWeightsFileUnreadable when the file cannot be opened, or
// kWeightsFileRefused when its content cannot describe a network: it ends
// early, holds a non-number where a number belongs, a negative count,
// NumLayers 1, counts N or W that contradict the layer sizes, an OutType
// outside 0 to 4, or a connection index outside the buffers. On either
// failure `message` holds one line naming the file (without a line end) for
// the caller to print, and the network must not be used. A weights-present flag of 0 means the file
// carries no values: the network is initialised as a new one would be; a
// caller that needs trained values learns the flag through `weightsPresent`.
std::int32_t ReadWeights(Network& net, const std::string& path, std::int32_t bunchSize, std::string& message,
                         bool* weightsPresent = nullptr);

// Write the layered and the connection-list variant. The file is replaced
// whole or not at all; false when it could not be written.
bool WriteWeightsLayered(const std::string& path, const Network& net);
bool WriteWeightsConnections(const std::string& path, const Network& net);
