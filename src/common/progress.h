#pragma once
// Where a long run stands: one line on standard error, redrawn in place
// while a task (loading, an epoch, a validation pass, a list of files) runs,
// and gone when the task ends. Standard output is left byte for byte as it
// is: scripts parse it, so everything here goes to standard error.
//
// A run owns one Progress (its driver makes it) and hands a pointer to the
// passes that count; a null pointer means nobody is watching. Only the
// thread that owns the Progress may call it.
//
// Keeping the two streams apart on one terminal:
// - In the default mode a task's line is cleared when the task ends, and
//   the programs print their standard output between tasks. A line of
//   standard output left open (no line end yet) stays in stdout's buffer,
//   which is line-buffered on a terminal, and is completed after the task:
//   the moving line never overwrites it, and it is never flushed early.
// - A program that prints whole lines while a task runs (plessik prints per
//   file, its readers warn per segment) asks for HoldStdout: standard
//   output, when it shares the terminal with the line, is then buffered in
//   full and written out only right after the line was cleared.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// CORVANE_PROGRESS=1 forces the moving line on, =0 off; anything else (or
// unset) leaves it to whether standard error is a terminal.
bool ProgressWanted(const char* setting, bool stderr_is_terminal);
// ProgressWanted for this process's environment and standard error.
bool ProgressWantedHere();
// Whether standard output is the terminal standard error is on.
bool StdoutSharesTerminal();

enum class ProgressUnit { kRows, kBytes, kFiles };

enum class StdoutMode { kLeave, kHold };

// Count and duration of the task that ended last.
struct ProgressTotals {
  std::int64_t Done = 0;
  double Seconds = 0.0;
};

class Progress {
 public:
  // `live`: draw the moving line on `out`. Without it a Progress still
  // times its tasks and writes whole lines (the speed line).
  explicit Progress(bool live, StdoutMode mode = StdoutMode::kLeave, std::FILE* out = stderr);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Starts a task of `total` units (0 when not known). `extra_unit`, when
  // given, names a second count shown after the first (plessik's frames).
  void Begin(const char* label, std::int64_t total, ProgressUnit unit, const char* extra_unit = nullptr);
  // `done` units of the current task so far. Cheap enough for every row:
  // the clock is read only every so many units, and the line is redrawn at
  // most a few times per second.
  void Advance(std::int64_t done) {
    done_ = done;
    if (done >= next_check_) Check();
  }
  void Advance(std::int64_t done, std::int64_t extra) {
    extra_ = extra;
    Advance(done);
  }
  // Ends the task: clears the line and keeps its count and duration.
  void End();
  ProgressTotals LastTask() const { return last_; }
  // Removes the moving line from the terminal (nothing when none is drawn).
  void Clear();
  // A line of its own on `out`, written whether live or not; the moving
  // line is cleared first and comes back with the next redraw.
  void PrintLine(const std::string& text);

  bool live() const { return live_; }

 private:
  void Check();
  void Draw(double seconds);
  void Erase();

  bool live_;
  bool hold_stdout_ = false;
  // Standard output's buffer while it is held.
  std::vector<char> held_buffer_;
  std::FILE* out_;
  int columns_ = 80;
  bool drawn_ = false;
  std::string label_;
  std::string extra_unit_;
  ProgressUnit unit_ = ProgressUnit::kRows;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
  std::int64_t extra_ = 0;
  // Advance reads the clock only once `done` reaches this; never when not
  // live or between tasks.
  std::int64_t next_check_ = INT64_MAX;
  std::int64_t step_ = 1;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  ProgressTotals last_;
};

// A task that ends when it goes out of scope (also on an early return), on
// a Progress that may be null.
class ProgressTask {
 public:
  ProgressTask(Progress* progress, const char* label, std::int64_t total, ProgressUnit unit,
               const char* extra_unit = nullptr)
      : progress_(progress) {
    if (progress_) progress_->Begin(label, total, unit, extra_unit);
  }
  ~ProgressTask() { End(); }
  ProgressTask(const ProgressTask&) = delete;
  ProgressTask& operator=(const ProgressTask&) = delete;

  void Advance(std::int64_t done) {
    if (progress_) progress_->Advance(done);
  }
  void Advance(std::int64_t done, std::int64_t extra) {
    if (progress_) progress_->Advance(done, extra);
  }
  // Ends the task now, before the caller prints its own lines.
  void End() {
    if (progress_) progress_->End();
    progress_ = nullptr;
  }

 private:
  Progress* progress_;
};

// The text of the moving line (without control characters), for `done` of
// `total` units after `seconds`; `extra_unit` empty for none.
std::string ProgressText(const std::string& label, std::int64_t done, std::int64_t total, ProgressUnit unit,
                         double seconds, std::int64_t extra, const std::string& extra_unit);

// The speed line of an epoch: rows, seconds, rows per second and MCUPS
// (million connection updates per second: `updates_per_row` times the rows,
// per second).
std::string SpeedLine(std::int64_t rows, double seconds, double updates_per_row);
