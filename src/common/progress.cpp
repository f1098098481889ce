#include "common/progress.h"

#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/printed.h"

namespace {

using Clock = std::chrono::steady_clock;

// Redraws at most this often: enough to see it move, few enough writes to
// cost nothing and not to flicker.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
// Advance reads the clock about this often, judged from the task's rate.
constexpr double kCheckSeconds = 0.02;
// Held standard output is written at every redraw; this holds far more than
// a quarter second of any program's lines.
constexpr std::size_t kHeldStdoutBytes = std::size_t{1} << 20;

double SecondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int TerminalColumns(std::FILE* out) {
  winsize size{};
  if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

const char* UnitName(ProgressUnit unit) {
  switch (unit) {
    case ProgressUnit::kRows:
      return "rows";
    case ProgressUnit::kBytes:
      return "MB";
    case ProgressUnit::kFiles:
      return "files";
  }
  return "";
}

// Counts as shown: bytes in megabytes with one decimal, the rest whole.
std::string Amount(double count, ProgressUnit unit) {
  if (unit == ProgressUnit::kBytes) return Printed("%.1f", count / 1e6);
  return Printed("%.0f", count);
}

std::string Duration(double seconds) {
  const long long s = static_cast<long long>(seconds + 0.5);
  if (s >= 3600) return Printed("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return Printed("%lld:%02lld", s / 60, s % 60);
}

}  // namespace

bool ProgressWanted(const char* setting, bool stderr_is_terminal) {
  if (setting && std::strcmp(setting, "1") == 0) return true;
  if (setting && std::strcmp(setting, "0") == 0) return false;
  return stderr_is_terminal;
}

bool ProgressWantedHere() { return ProgressWanted(std::getenv("CORVANE_PROGRESS"), isatty(STDERR_FILENO) == 1); }

bool StdoutSharesTerminal() {
  struct stat out, err;
  return isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1 && fstat(STDOUT_FILENO, &out) == 0 &&
         fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

std::string ProgressText(const std::string& label, std::int64_t done, std::int64_t total, ProgressUnit unit,
                         double seconds, std::int64_t extra, const std::string& extra_unit) {
  const char* name = UnitName(unit);
  std::string text = Printed("%s: %s", label.c_str(), Amount(static_cast<double>(done), unit).c_str());
  if (total > 0) {
    text += Printed("/%s %s (%.1f%%)", Amount(static_cast<double>(total), unit).c_str(), name,
                    100.0 * static_cast<double>(done) / static_cast<double>(total));
  } else {
    text += Printed(" %s", name);
  }
  if (!extra_unit.empty()) text += Printed(", %lld %s", static_cast<long long>(extra), extra_unit.c_str());
  if (seconds > 0 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    text += Printed(", %s %s/s", Amount(rate, unit).c_str(), name);
    if (total > done) text += Printed(", %s left", Duration(static_cast<double>(total - done) / rate).c_str());
  }
  return text;
}

std::string SpeedLine(std::int64_t rows, double seconds, double updates_per_row) {
  // An epoch too short for the clock still gets a line with finite numbers.
  const double per_second = static_cast<double>(rows) / std::max(seconds, 1e-9);
  return Printed("Speed: %lld rows in %.3f s, %.0f rows/s, %.1f MCUPS", static_cast<long long>(rows), seconds,
                 per_second, per_second * updates_per_row / 1e6);
}

Progress::Progress(bool live, StdoutMode mode, std::FILE* out) : live_(live), out_(out) {
  if (live_ && mode == StdoutMode::kHold && StdoutSharesTerminal()) {
    held_buffer_.resize(kHeldStdoutBytes);
    hold_stdout_ = std::setvbuf(stdout, held_buffer_.data(), _IOFBF, held_buffer_.size()) == 0;
  }
}

Progress::~Progress() {
  Clear();
  if (hold_stdout_) {
    std::fflush(stdout);
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  }
}

void Progress::Begin(const char* label, std::int64_t total, ProgressUnit unit, const char* extra_unit) {
  label_ = label;
  extra_unit_ = extra_unit ? extra_unit : "";
  unit_ = unit;
  total_ = total;
  done_ = 0;
  extra_ = 0;
  step_ = 1;
  start_ = Clock::now();
  // The first drawing waits a full interval: a task shorter than that never
  // shows a line at all.
  last_draw_ = start_;
  next_check_ = live_ ? 0 : INT64_MAX;
  if (live_) columns_ = TerminalColumns(out_);
}

void Progress::Check() {
  const auto now = Clock::now();
  const double seconds = SecondsBetween(start_, now);
  // Read the clock again after about kCheckSeconds' worth of units at the
  // rate so far; the step grows at most fourfold per check, so a fast
  // start does not put the next reading far away.
  if (seconds > 0) {
    const double units = static_cast<double>(done_) / seconds * kCheckSeconds;
    step_ = std::clamp<std::int64_t>(static_cast<std::int64_t>(units), 1, step_ * 4);
  }
  next_check_ = done_ + step_;
  if (now - last_draw_ >= kRedrawInterval) {
    last_draw_ = now;
    Draw(seconds);
  }
}

void Progress::Draw(double seconds) {
  // Held standard output goes out first, onto a line of its own.
  if (hold_stdout_ && __fpending(stdout) > 0) {
    Erase();
    std::fflush(stdout);
  }
  std::string text = ProgressText(label_, done_, total_, unit_, seconds, extra_, extra_unit_);
  // A line longer than the terminal would wrap, and the next redraw would
  // then clear only its last part.
  if (static_cast<int>(text.size()) >= columns_) text.resize(static_cast<std::size_t>(std::max(columns_ - 1, 0)));
  std::fprintf(out_, "\r%s\033[K", text.c_str());
  std::fflush(out_);
  drawn_ = true;
}

void Progress::Erase() {
  if (!drawn_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  drawn_ = false;
}

void Progress::Clear() {
  Erase();
  if (hold_stdout_) std::fflush(stdout);
}

void Progress::End() {
  last_ = {done_, SecondsBetween(start_, Clock::now())};
  next_check_ = INT64_MAX;
  Clear();
}

void Progress::PrintLine(const std::string& text) {
  Clear();
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}
