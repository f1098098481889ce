#pragma once
// The forward pass over rows of a widened feature matrix, in the passes of
// the network's engine: bunches of a layered network, or row by row through
// the neuron-by-neuron pass for a connection list. The trainer's validation
// and corvane-apply both classify through it, so they agree on every row.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/progress.h"
#include "common/thread_team.h"
#include "datafile/sentences.h"
#include "engine/engine.h"
#include "engine/windows.h"
#include "net/network.h"

// Where a pass reads its rows: row 0's window at Matrix, consecutive rows
// Stride floats apart; the file row of row 0 and the sentences whose ends
// clamp the windows (null: only the file's ends do).
struct RowWindows {
  const float* Matrix = nullptr;
  std::int32_t Stride = 0;
  std::int64_t FirstFileRow = 0;
  const SentenceBounds* Sentences = nullptr;
  // Set when the rows are held in another form (Matrix then null).
  const HeldRowCopier* HeldRows = nullptr;
};

// The `count` rows from row `first`, pass by pass: `visit(outputs, done, m)`
// gets each pass's m x O outputs (which it may change), `done` rows having
// been visited before. It returns false to stop. The rows visited are
// reported to `progress` (when given) as a task of that label. Returns
// whether every row was visited.
template <typename Visit>
bool ForwardRows(Network& net, const RowWindows& rows, std::int64_t first, std::int64_t count, ThreadTeam* team,
                 Progress* progress, const char* label, Visit&& visit) {
  const NetworkEngine& engine = EngineOf(net);
  const std::int32_t pass_rows = engine.PassRows(net);
  const std::int32_t neighbors = NeighborsOf(net, rows.Stride);
  // A pass whose windows reach across a sentence's end is copied here with
  // those windows clamped (windows.h says why).
  std::vector<float> clamped;
  std::vector<float> held_rows;
  ProgressTask task(progress, label, count, ProgressUnit::kRows);
  for (std::int64_t done = 0; done < count;) {
    const std::int32_t m = static_cast<std::int32_t>(std::min<std::int64_t>(pass_rows, count - done));
    const std::int64_t row = first + done;
    std::int32_t stride = rows.Stride;
    const float* input =
        rows.HeldRows != nullptr
            ? HeldBunchInputs(*rows.HeldRows, rows.Sentences, rows.FirstFileRow + row, m, rows.Stride, neighbors,
                              held_rows, clamped, stride, team)
            : BunchInputs(rows.Sentences, rows.Matrix + row * rows.Stride, rows.FirstFileRow + row, m, rows.Stride,
                          neighbors, clamped, stride, team);
    float* outputs = engine.Forward(net, input, stride, m, team);
    if (!visit(outputs, done, m)) return false;
    done += m;
    task.Advance(done);
  }
  return true;
}
