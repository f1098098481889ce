#pragma once
// The two streaming passes of corvane-norm over a data file: the statistics
// of the training rows, and the normalised copy. Each reads one row at a time
// through the loader's row parser, so memory does not grow with the file.

#include <cstdint>
#include <string>

#include "norm/norms.h"
#include "trainer/training_data.h"

// Norms of the first `rows` data rows (at least one).
DataStatus ComputeNorms(const RowParser& parser, std::int64_t rows, Norms& norms);

// Writes every row of the data file normalised, in the layout the converter
// writes data files in ("%f" values separated by commas, then the class
// number when labelled), to `out_path`, whole or not at all.
DataStatus WriteNormalisedFile(const RowParser& parser, const Norms& norms, const std::string& out_path);
