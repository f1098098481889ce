// Conversion of a corpus of 1,000,000 frames of 39 values (100 sentences of
// 10,000 frames, big-endian parameter files, one-state phones) to layout c,
// per frame: the converter's own path (one read per parameter file, byte swap
// in place, rows formatted into a large buffer) against the same conversion
// writing its rows with fprintf("%f,") and fprintf("%d\n"), and against
// formatting with std::to_chars into the same buffer.
//
// Before timing, each side converts the corpus once and the output files are
// compared byte for byte; the benchmark refuses to run if they differ.
// Each *Vs* benchmark times both sides alternately inside one loop, so that a
// change of clock or load hits both; "ratio" is the other side's time over
// the converter's.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "htk/param_file.h"
#include "plessik/file_handle.h"
#include "plessik/label_reader.h"
#include "plessik/phone_table.h"
#include "plessik/row_writer.h"

namespace {

constexpr int kSentences = 100;
constexpr int kFramesPerSentence = 10000;
constexpr int kValues = 39;
constexpr int kPhones = 40;
constexpr std::int32_t kPeriod = 100000;

struct Corpus {
  std::string Dir;
  PhoneTable Table;
  std::string Param(int s) const { return Dir + "/u" + std::to_string(s) + ".mfc"; }
  std::string Label(int s) const { return Dir + "/u" + std::to_string(s) + ".lab"; }
};

std::uint32_t Next(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Feature-like values: an energy term around 60, cepstra within +-20, deltas
// within +-2, each with a random 24-bit mantissa.
float FeatureValue(std::uint32_t& state, int e) {
  const float unit = static_cast<float>(Next(state)) / 16777216.0f;
  if (e == 0) return 40.0f + 40.0f * unit;
  return (e < 13 ? 40.0f : 4.0f) * (unit - 0.5f);
}

void WriteBigEndianWord(std::string& out, std::uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((word >> shift) & 0xFF));
}

void WriteParamFile(const std::string& path, std::uint32_t& state) {
  std::string bytes;
  bytes.reserve(12 + static_cast<std::size_t>(kFramesPerSentence) * kValues * 4);
  WriteBigEndianWord(bytes, kFramesPerSentence);
  WriteBigEndianWord(bytes, kPeriod);
  WriteBigEndianWord(bytes, (kValues * 4u) << 16 | 6u);  // samp_size, parm_kind
  for (int f = 0; f < kFramesPerSentence; ++f) {
    for (int e = 0; e < kValues; ++e) {
      float v = FeatureValue(state, e);
      std::uint32_t word;
      std::memcpy(&word, &v, 4);
      WriteBigEndianWord(bytes, word);
    }
  }
  FileHandle file(std::fopen(path.c_str(), "wb"));
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
}

// Segments of 3 to 30 frames covering the sentence.
void WriteLabelFile(const std::string& path, std::uint32_t& state) {
  std::string text;
  int frame = 0;
  while (frame < kFramesPerSentence) {
    int length = 3 + static_cast<int>(Next(state) % 28);
    int end = std::min(frame + length, kFramesPerSentence);
    text += std::to_string(static_cast<long long>(frame) * kPeriod) + " " +
            std::to_string(static_cast<long long>(end) * kPeriod) + " ph" + std::to_string(Next(state) % kPhones) + "\n";
    frame = end;
  }
  FileHandle file(std::fopen(path.c_str(), "w"));
  std::fputs(text.c_str(), file.get());
}

Corpus MakeCorpus() {
  Corpus c;
  char pattern[] = "/tmp/plessik_bench_XXXXXX";
  c.Dir = mkdtemp(pattern);
  for (int p = 0; p < kPhones; ++p) {
    std::snprintf(c.Table.Names[p].data(), kPhoneNameSize, "ph%d", p);
    c.Table.StateCounts[p] = 1;
  }
  c.Table.Count = kPhones;
  std::uint32_t state = 2024;
  for (int s = 0; s < kSentences; ++s) {
    WriteParamFile(c.Param(s), state);
    WriteLabelFile(c.Label(s), state);
  }
  return c;
}

const Corpus& TheCorpus() {
  static const Corpus corpus = MakeCorpus();
  return corpus;
}

// Reads sentence s and hands every segment to `rows`.
template <typename Rows>
void ForEachSegment(const Corpus& corpus, int s, Rows rows) {
  FileHandle param_file(std::fopen(corpus.Param(s).c_str(), "rb"));
  ParamFile param;
  if (!ReadParamFile(param_file.get(), corpus.Param(s), true, param).ok()) std::abort();
  param_file.reset();
  TokenReader tokens;
  if (!OpenTokens(corpus.Label(s), tokens).ok()) std::abort();
  Segment segment;
  Notes warnings;  // the corpus is clean: nothing to print
  while (ReadSegment(tokens, 0, param, corpus.Table, segment, warnings)) rows(param, segment);
}

// The converter's path, as its driver runs it.
void ConvertFast(const Corpus& corpus, const std::string& out_path) {
  FileHandle out(std::fopen(out_path.c_str(), "w"));
  std::setvbuf(out.get(), nullptr, _IONBF, 0);
  BlockWriter rows(out.get(), out_path);
  const RowLayout layout{OutputFormat::kCommaSeparated, false};
  for (int s = 0; s < kSentences; ++s) {
    SentenceState sentence;
    sentence.Number = s;
    ForEachSegment(corpus, s, [&](const ParamFile& param, const Segment& segment) {
      WriteSegmentRows(segment, param, corpus.Table, layout, sentence, rows);
    });
  }
  rows.Flush();
}

// The same rows written value by value with fprintf.
void ConvertFprintf(const Corpus& corpus, const std::string& out_path) {
  FileHandle out(std::fopen(out_path.c_str(), "w"));
  for (int s = 0; s < kSentences; ++s) {
    ForEachSegment(corpus, s, [&](const ParamFile& param, const Segment& segment) {
      for (std::int32_t f = segment.StartFrame; f < segment.EndFrame; ++f) {
        const float* values = FrameValues(param, f);
        for (int e = 0; e < param.ValuesPerFrame; ++e) std::fprintf(out.get(), "%f,", values[e]);
        std::fprintf(out.get(), "%d\n", static_cast<int>(segment.FirstState) + 1);
      }
    });
  }
}

// The same rows formatted with std::to_chars into the same kind of buffer.
void ConvertToChars(const Corpus& corpus, const std::string& out_path) {
  FileHandle out(std::fopen(out_path.c_str(), "w"));
  std::setvbuf(out.get(), nullptr, _IONBF, 0);
  BlockWriter rows(out.get(), out_path);
  for (int s = 0; s < kSentences; ++s) {
    ForEachSegment(corpus, s, [&](const ParamFile& param, const Segment& segment) {
      for (std::int32_t f = segment.StartFrame; f < segment.EndFrame; ++f) {
        const float* values = FrameValues(param, f);
        char* p = rows.Room();
        char* end = p + BlockWriter::kRoom;
        for (int e = 0; e < param.ValuesPerFrame; ++e) {
          p = std::to_chars(p, end, static_cast<double>(values[e]), std::chars_format::fixed, 6).ptr;
          *p++ = ',';
        }
        p = std::to_chars(p, end, segment.FirstState + 1).ptr;
        *p++ = '\n';
        rows.Commit(p);
      }
    });
  }
  rows.Flush();
}

bool SameBytes(const std::string& a, const std::string& b, std::uintmax_t* size) {
  *size = std::filesystem::file_size(a);
  if (*size != std::filesystem::file_size(b)) return false;
  FileHandle fa(std::fopen(a.c_str(), "rb")), fb(std::fopen(b.c_str(), "rb"));
  std::vector<char> ba(1 << 20), bb(1 << 20);
  std::size_t na;
  while ((na = std::fread(ba.data(), 1, ba.size(), fa.get())) > 0) {
    if (std::fread(bb.data(), 1, na, fb.get()) != na || std::memcmp(ba.data(), bb.data(), na) != 0) return false;
  }
  return true;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Times the converter and `other` alternately; ratio = other / converter.
template <typename Other>
void Paired(benchmark::State& state, const char* other_name, Other other) {
  const Corpus& corpus = TheCorpus();
  const std::string fast_out = corpus.Dir + "/fast.txt";
  const std::string other_out = corpus.Dir + "/other.txt";
  double fast = 0.0, slow = 0.0;
  std::int64_t n = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ConvertFast(corpus, fast_out);
    auto t1 = std::chrono::steady_clock::now();
    other(corpus, other_out);
    auto t2 = std::chrono::steady_clock::now();
    fast += Seconds(t0, t1);
    slow += Seconds(t1, t2);
    ++n;
  }
  state.counters["converter_ms"] = 1e3 * fast / n;
  state.counters[std::string(other_name) + "_ms"] = 1e3 * slow / n;
  state.counters["ratio"] = slow / fast;
  state.counters["frames"] = static_cast<double>(kSentences) * kFramesPerSentence;
}

void BM_ConvertCVsFprintf(benchmark::State& state) { Paired(state, "fprintf", ConvertFprintf); }
void BM_ConvertCVsToChars(benchmark::State& state) { Paired(state, "to_chars", ConvertToChars); }

BENCHMARK(BM_ConvertCVsFprintf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ConvertCVsToChars)->Unit(benchmark::kMillisecond)->Iterations(3);

// Converts once with every writer and compares the files.
bool OutputsAgree() {
  const Corpus& corpus = TheCorpus();
  const std::string fast = corpus.Dir + "/fast.txt";
  const std::string other = corpus.Dir + "/other.txt";
  ConvertFast(corpus, fast);
  bool same = true;
  struct Writer {
    const char* Name;
    void (*Convert)(const Corpus&, const std::string&);
  };
  for (const Writer& w : {Writer{"fprintf", ConvertFprintf}, Writer{"to_chars", ConvertToChars}}) {
    w.Convert(corpus, other);
    std::uintmax_t size = 0;
    bool equal = SameBytes(fast, other, &size);
    std::printf("layout c output against %s: %s (%ju bytes)\n", w.Name, equal ? "identical bytes" : "DIFFERENT", size);
    same = same && equal;
  }
  std::fflush(stdout);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("corpus: %d sentences x %d frames x %d values, big-endian, layout c per frame\n", kSentences,
              kFramesPerSentence, kValues);
  bool agree = OutputsAgree();
  if (agree) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(TheCorpus().Dir, ignored);
  return agree ? 0 : 1;
}
