#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "plessik/driver.h"

namespace {

// The readers and the converter print progress and failures on standard
// output and wait for a key after a failure: at this rate the text would
// drown libFuzzer's own report (on standard error), and the wait must end at
// once.
void QuietConsole() {
  std::fflush(stdout);
  const int null = open("/dev/null", O_RDWR);
  if (null < 0) return;
  dup2(null, STDOUT_FILENO);
  dup2(null, STDIN_FILENO);
  close(null);
}

void RemoveScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(ScratchDir(), ignored);
}

std::string MakeScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("cannot make the fuzzing folder");
    std::abort();
  }
  return pattern;
}

void CopyFixture(const std::string& dir) {
  namespace fs = std::filesystem;
  fs::create_directories(dir + "/mfc");
  const fs::path fixture = CORVANE_FUZZ_FIXTURE;
  for (const char* name : {"labs.list", "phones.list", "s.lab"}) {
    fs::copy_file(fixture / name, dir + "/" + name, fs::copy_options::overwrite_existing);
  }
  for (const char* name : {"s.mfc", "s.rec"}) {
    fs::copy_file(fixture / name, dir + "/mfc/" + name, fs::copy_options::overwrite_existing);
  }
}

// What every row plessik writes holds to: no value that is not finite, and
// a class of at least 1 (c and r write it; l and p write the label, class
// - 1, as the last field).
void CheckConvertedRows(const char* path, const std::string& format) {
  FILE* file = std::fopen(path, "rb");
  if (!file) return;
  const long lowest = format == "c" || format == "r" ? 1 : 0;
  std::string line;
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (line.find("nan") != std::string::npos || line.find("inf") != std::string::npos) std::abort();
    const std::size_t last = line.find_last_of(format == "c" ? ',' : ' ');
    const long label = std::strtol(line.c_str() + (last == std::string::npos ? 0 : last + 1), nullptr, 10);
    if (label < lowest) std::abort();
    line.clear();
  }
  std::fclose(file);
}

}  // namespace

const std::string& ScratchDir() {
  static const std::string dir = [] {
    QuietConsole();
    std::string made = MakeScratchDir();
    CopyFixture(made);
    return made;
  }();
  static const bool removed_at_exit = std::atexit(RemoveScratchDir) == 0;
  (void)removed_at_exit;
  return dir;
}

std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchDir() + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
  return path;
}

bool AsksForAHugeFreshNetwork(const std::uint8_t* data, std::size_t size, long long largest) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // I, O, N, W, NumLayers L, the L - 2 hidden sizes, the flag: 4 + L counts.
  std::vector<long long> counts;
  long long count = 0;
  long long wanted = 0;
  int used = 0;
  for (const char* p = text.c_str(); std::sscanf(p, "%lli%n", &count, &used) == 1; p += used) {
    counts.push_back(count);
    // The inputs of any file, values or connection list, are a request as
    // well: nothing in the file need refer to them, and the buffers of a
    // bunch hold every one of them.
    if (counts.size() == 1 && count > largest) return true;
    if (counts.size() == 5) {
      // A connection list, or refused by the reader (a layer count beyond
      // 32 bits). Any other number of layers is a request the reader
      // follows: thousands of small layers make a weight count of billions
      // as surely as one wide layer does.
      if (count < 2 || count > INT32_MAX) return false;
      wanted = 4 + count;
    }
    if (counts.size() > 5 && static_cast<long long>(counts.size()) == wanted) break;
  }
  if (counts.size() < 5 || static_cast<long long>(counts.size()) != wanted || counts.back() != 0) return false;
  for (std::size_t i = 0; i + 1 < counts.size(); ++i) {
    if (i != 4 && counts[i] > largest) return true;
  }
  return false;
}

void ConvertFuzzedSentence(const std::string& fuzzed, const std::uint8_t* data, std::size_t size,
                           const std::vector<std::vector<std::string>>& runs) {
  const std::string dir = ScratchDir();
  WriteInput(fuzzed, data, size);
  // The list names its label files relative to the working folder.
  const int back = open(".", O_RDONLY | O_DIRECTORY);
  if (back < 0 || chdir(dir.c_str()) != 0) std::abort();
  for (const auto& run : runs) {
    std::vector<std::string> args = {"plessik", "labs.list", "mfc", "out.rows", "phones.list"};
    args.insert(args.end(), run.begin(), run.end());
    // Each run's output alone: a failed run leaves the one before in place.
    std::remove("out.rows");
    RunConverter(args);
    CheckConvertedRows("out.rows", run[0]);
  }
  if (fchdir(back) != 0) std::abort();
  close(back);
}
