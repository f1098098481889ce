// A Kaldi table: the input read as an archive (ark:) and as an scp file
// (scp:) whose entries may name the input itself or a fixture archive of
// every matrix form (s.ark, from the seeds), from the scratch folder. Every
// matrix read is written by the writer (ark,scp) and must read back to the
// same bits through both of its files.

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kaldi/kaldi_table.h"

namespace {

// The reader's promises, whatever the input: a matrix holds Rows x Cols
// finite values; a refusal is one line with a reason, and an ok has none.
std::vector<KaldiMatrix> ReadTable(const std::string& rspecifier, bool& refused) {
  std::vector<KaldiMatrix> read;
  KaldiMatrixReader reader;
  Status status = reader.Open(rspecifier);
  if (!status.ok()) std::abort();  // the scratch files always exist
  KaldiMatrix m;
  bool done = false;
  for (;;) {
    status = reader.Next(m, done);
    if (status.ok() != status.Reason.empty()) std::abort();
    if (!status.ok() || done) break;
    if (m.Rows < 0 || m.Cols < 0 || m.Values.size() != static_cast<std::size_t>(m.Rows * m.Cols)) std::abort();
    if ((m.Rows == 0) != (m.Cols == 0)) std::abort();
    for (const float v : m.Values) {
      if (!std::isfinite(v)) std::abort();
    }
    read.push_back(m);
  }
  if (!status.ok() && status.Reason.find('\n') != std::string::npos) std::abort();
  refused = !status.ok();
  return read;
}

bool SameBits(const KaldiMatrix& a, const KaldiMatrix& b) {
  return a.Key == b.Key && a.Rows == b.Rows && a.Cols == b.Cols && a.Values.size() == b.Values.size() &&
         (a.Values.empty() || std::memcmp(a.Values.data(), b.Values.data(), a.Values.size() * sizeof(float)) == 0);
}

void RoundTrip(const std::vector<KaldiMatrix>& matrices) {
  if (matrices.empty()) return;
  {
    KaldiMatrixWriter writer;
    if (!writer.Open("ark,scp:o.ark,o.scp").ok()) std::abort();
    for (const KaldiMatrix& m : matrices) {
      // The reader takes keys the writer refuses (bytes beyond ASCII are
      // the only difference that matters here: none).
      if (!writer.Write(m.Key, m.Values.data(), m.Rows, m.Cols).ok()) return;
    }
    if (!writer.Commit().ok()) std::abort();
  }
  for (const char* spec : {"ark:o.ark", "scp:o.scp"}) {
    bool refused = false;
    const std::vector<KaldiMatrix> back = ReadTable(spec, refused);
    if (refused || back.size() != matrices.size()) std::abort();
    for (std::size_t i = 0; i < back.size(); ++i) {
      if (!SameBits(back[i], matrices[i])) std::abort();
    }
  }
}

// The scp entries name their files relative to the working folder, which
// is the scratch folder while an input is read, and libFuzzer's own (for its
// relative paths) in between.
class InScratch {
 public:
  InScratch() {
    static const bool copied = [] {
      std::filesystem::copy_file(CORVANE_KALDI_FIXTURE, ScratchDir() + "/s.ark",
                                 std::filesystem::copy_options::overwrite_existing);
      return true;
    }();
    static_cast<void>(copied);
    if (!getcwd(previous_, sizeof previous_) || ::chdir(ScratchDir().c_str()) != 0) std::abort();
  }
  ~InScratch() {
    if (::chdir(previous_) != 0) std::abort();
  }

 private:
  char previous_[4096];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteInput("t.ark", data, size);
  const InScratch here;
  bool refused = false;
  const std::vector<KaldiMatrix> matrices = ReadTable("ark:t.ark", refused);
  RoundTrip(matrices);
  ReadTable("scp:t.ark", refused);
  return 0;
}
