#pragma once
// The windows of input rows the engines read. The loaded feature matrix
// keeps one contiguous window per row (clamped at the file's ends only);
// the few rows whose window would cross a sentence's end get their clamped
// window copied (BunchInputs, CopyClampedWindow) from the unclamped one,
// which always holds every row the clamped one needs.

#include <cstdint>
#include <functional>
#include <vector>

#include "common/thread_team.h"
#include "datafile/sentences.h"

// Whether a window of a row from `first` to `first + count - 1` (file rows)
// reaches across a sentence's end with `neighbors` rows on each side.
bool WindowsCross(const SentenceBounds& bounds, std::int64_t first, std::int64_t count, std::int32_t neighbors);

// Row `row`'s window, clamped at its sentence's first and last row, copied
// to `out`: `window` is its unclamped window (rows row - N to row + N, F
// floats each, clamped at the file's ends as the loaded matrix is).
void CopyClampedWindow(const SentenceBounds& bounds, std::int64_t row, const float* window, std::int32_t features,
                       std::int32_t neighbors, float* out);

// Row `row`'s window copied to `out`: clamped when it reaches across its
// sentence's end, as it stands otherwise (and always without bounds).
void CopyWindow(const SentenceBounds* bounds, std::int64_t row, const float* window, std::int32_t features,
                std::int32_t neighbors, float* out);

// The input of one example, row `row`: `window` itself, read in place, or,
// when it reaches across its sentence's end, its clamped copy in `scratch`.
const float* ExampleWindow(const SentenceBounds* bounds, std::int64_t row, const float* window,
                           std::int32_t features, std::int32_t neighbors, std::vector<float>& scratch);

// The inputs of `count` consecutive rows from file row `first`, whose
// unclamped windows start at `windows`, one `features` stride apart. With no
// bounds, or none crossed, that is `windows` itself, read in place, and
// `stride` is set to `features`; otherwise every row's window is copied into
// `block` (count x W floats, the crossing ones clamped), which is returned
// with `stride` W. The team splits the copies by rows.
const float* BunchInputs(const SentenceBounds* bounds, const float* windows, std::int64_t first, std::int32_t count,
                         std::int32_t features, std::int32_t neighbors, std::vector<float>& block,
                         std::int32_t& stride, ThreadTeam* team = nullptr);

// Rows held in another form than the widened matrix (features held
// compressed): copies the file rows first to first + count - 1, each index
// clamped to the data's first and last row (as the widened matrix holds
// them), F floats each, to `out`. The team's parts call it at once.
using HeldRowCopier = std::function<void(std::int64_t first, std::int64_t count, float* out)>;

// CopyWindow for held rows: row `row`'s window copied to `out`, clamped at
// its sentence's ends; `scratch` holds W floats.
void CopyHeldWindow(const HeldRowCopier& held, const SentenceBounds* bounds, std::int64_t row, std::int32_t features,
                    std::int32_t neighbors, float* scratch, float* out);

// ExampleWindow for held rows: row `row`'s window, in `scratch`.
const float* HeldExampleWindow(const HeldRowCopier& held, const SentenceBounds* bounds, std::int64_t row,
                               std::int32_t features, std::int32_t neighbors, std::vector<float>& scratch);

// BunchInputs for held rows: the rows the `count` windows from file row
// `first` reach are copied into `rows` (count + 2N rows, as the widened
// matrix holds them there), whose windows BunchInputs then hands on.
const float* HeldBunchInputs(const HeldRowCopier& held, const SentenceBounds* bounds, std::int64_t first,
                             std::int32_t count, std::int32_t features, std::int32_t neighbors,
                             std::vector<float>& rows, std::vector<float>& block, std::int32_t& stride,
                             ThreadTeam* team = nullptr);
