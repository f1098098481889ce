#pragma once
// The streaming passes of corvane-norm over a data file. Rows go through in
// batches of a few thousand, so memory does not grow with the file; the
// batches are parsed and formatted by two threads, each row's arithmetic
// the same as on one.

#include <cstdint>
#include <functional>
#include <string>

#include "norm/norms.h"
#include "trainer/training_data.h"

// Computes the norms of the first training_rows(L) rows of the data file
// (L the file's rows, known from `shape`) and writes every row normalised
// with them to `out_path`, whole or not at all. The rows are parsed once:
// the first pass keeps them as floats in an unnamed temporary file beside
// the output, which the second pass formats from.
DataStatus NormaliseWithNewNorms(const RowParser& parser, const DataShape& shape, std::int64_t training_rows,
                                 const std::string& out_path, Norms& norms);

// Writes every row of the data file normalised with `norms` to `out_path`,
// whole or not at all.
DataStatus NormaliseWithNorms(const RowParser& parser, const Norms& norms, const std::string& out_path);
