// Whole runs of corvane-apply: outputs of networks small enough to compute
// by hand, agreement with the trainer's validation, HTK files, refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "tests/htk/param_file_bytes.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::RunSplit;
using testsupport::TempDirTest;

const std::string kApply = APPLY_PATH;
const std::string kNorm = NORM_PATH;
const std::string kCorvane = CORVANE_PATH;

// A two-layer softmax network (inputs straight to outputs) in the layered
// weights-file variant: `weights` holds O rows of I values.
std::string DirectNetwork(int inputs, int outputs, const std::vector<float>& weights, int flag = 1) {
  std::ostringstream s;
  s << inputs << "\n" << outputs << "\n" << outputs << "\n" << inputs * outputs + 1 << "\n2\n" << flag << "\n1\n";
  if (flag == 0) return s.str();
  for (float w : weights) s << w << " ";
  s << "1\n";
  for (int o = 0; o < outputs; ++o) s << "0 ";
  return s.str();
}

// softmax(a, b)
std::vector<double> Softmax2(double a, double b) {
  const double ea = std::exp(a), eb = std::exp(b);
  return {ea / (ea + eb), eb / (ea + eb)};
}

std::vector<std::vector<double>> ReadRows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) row.push_back(std::stod(field));
    rows.push_back(row);
  }
  return rows;
}

void ExpectRowsNear(const std::vector<std::vector<double>>& got, const std::vector<std::vector<double>>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t r = 0; r < got.size(); ++r) {
    ASSERT_EQ(got[r].size(), expected[r].size()) << "row " << r;
    for (std::size_t o = 0; o < got[r].size(); ++o) EXPECT_NEAR(got[r][o], expected[r][o], 1e-6) << r << "," << o;
  }
}

class ApplyRunTest : public TempDirTest {};

// Net inputs (x, -x): posteriors 1 / (1 + exp(-+2x)).
TEST_F(ApplyRunTest, ScoresPosteriorsLogsAndScaledLikelihoodsOfAHandNetwork) {
  Write("n.wts", DirectNetwork(1, 2, {1, -1}));
  Write("t.data", "0,1\n1,2\n-1,1\n");
  Write("t.fre", "2\n3\n1\n4\n");
  auto r = RunSplit(dir_, kApply + " --out p.csv --confusion c.csv n.wts t.data");
  EXPECT_EQ(r.status, 0) << r.err;
  // Row 0 ties and goes to class 1 (right); rows 1 and 2 are wrong.
  EXPECT_EQ(r.out,
            "Rows: 3 (rows 1 to 3 of 3)\nFrame error: 0.666667 (2 of 3 rows)\n"
            "Class 1: 0.500000 (1 of 2 rows)\nClass 2: 1.000000 (1 of 1 rows)\n");
  EXPECT_EQ(Read("c.csv"), "1,1\n1,0\n");
  const std::vector<std::vector<double>> posteriors = {Softmax2(0, 0), Softmax2(1, -1), Softmax2(-1, 1)};
  ExpectRowsNear(ReadRows(Read("p.csv")), posteriors);

  ASSERT_EQ(RunSplit(dir_, kApply + " --output log-posteriors --out l.csv n.wts t.data").status, 0);
  ASSERT_EQ(RunSplit(dir_, kApply + " --output scaled-likelihoods --priors t.fre --out s.csv n.wts t.data").status, 0);
  std::vector<std::vector<double>> logs, scaled;
  for (const auto& p : posteriors) {
    logs.push_back({std::log(p[0]), std::log(p[1])});
    scaled.push_back({std::log(p[0]) - std::log(0.75), std::log(p[1]) - std::log(0.25)});
  }
  ExpectRowsNear(ReadRows(Read("l.csv")), logs);
  ExpectRowsNear(ReadRows(Read("s.csv")), scaled);

  // To standard output, the scores go to standard error.
  auto o = RunSplit(dir_, kApply + " --out - n.wts t.data");
  EXPECT_EQ(o.out, Read("p.csv"));
  EXPECT_NE(o.err.find("Frame error: 0.666667"), std::string::npos);
}

// Three inputs over one feature: a window of one row on either side, its
// output 1 scoring the left neighbour and output 2 the right one.
TEST_F(ApplyRunTest, WindowsComeFromTheNetworkAndAreClampedAtTheFileEnds) {
  Write("n.wts", DirectNetwork(3, 2, {1, 0, 0, 0, 0, 1}));
  Write("u.data", "1\n2\n3\n");
  auto r = RunSplit(dir_, kApply + " --unlabelled --out p.csv n.wts u.data");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  ExpectRowsNear(ReadRows(Read("p.csv")), {Softmax2(1, 2), Softmax2(1, 3), Softmax2(2, 3)});

  Write("two.data", "1,2\n");
  auto refused = RunSplit(dir_, kApply + " --unlabelled --out q.csv n.wts two.data");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "corvane-apply: The network takes 3 inputs, which is not an odd multiple of the 2 features of two.data\n");
}

// Little- or big-endian HTK files of frames 1 2 3: the window is clamped at
// each file's ends, and the output file keeps the input's byte order.
TEST_F(ApplyRunTest, HtkFilesGiveHtkFilesOfOutputs) {
  Write("n.wts", DirectNetwork(3, 2, {1, 0, 0, 0, 0, 1}));
  std::filesystem::create_directories(dir_ / "out");
  for (bool big : {false, true}) {
    auto word = [big](std::string& s, const void* p, int n) {
      std::string b(static_cast<const char*>(p), n);
      if (big) std::reverse(b.begin(), b.end());
      s += b;
    };
    std::string file;
    const std::int32_t frames = 3, period = 100000;
    const std::int16_t size = 4, kind = 6;
    word(file, &frames, 4);
    word(file, &period, 4);
    word(file, &size, 2);
    word(file, &kind, 2);
    for (float v : {1.0f, 2.0f, 3.0f}) word(file, &v, 4);
    Write("a.mfc", file);
    Write("list", "a.mfc\n\n");
    auto r = RunSplit(dir_, kApply + " --htk list --out-dir out" + (big ? " --big-endian" : "") + " n.wts");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = Read("out/a.mfc");
    ASSERT_EQ(out.size(), 12u + 3 * 8);
    auto get = [&](std::size_t at, int n, void* value) {
      std::string b = out.substr(at, n);
      if (big) std::reverse(b.begin(), b.end());
      std::memcpy(value, b.data(), n);
    };
    std::int32_t got_frames = 0, got_period = 0;
    std::int16_t got_size = 0, got_kind = 0;
    get(0, 4, &got_frames);
    get(4, 4, &got_period);
    get(8, 2, &got_size);
    get(10, 2, &got_kind);
    EXPECT_EQ(got_frames, 3);
    EXPECT_EQ(got_period, 100000);
    EXPECT_EQ(got_size, 8);
    EXPECT_EQ(got_kind, 9);
    const std::vector<std::vector<double>> expected = {Softmax2(1, 2), Softmax2(1, 3), Softmax2(2, 3)};
    for (int t = 0; t < 3; ++t) {
      for (int o = 0; o < 2; ++o) {
        float v = 0;
        get(12 + 8 * t + 4 * o, 4, &v);
        EXPECT_NEAR(v, expected[t][o], 1e-6) << (big ? "big " : "little ") << t << "," << o;
      }
    }
  }
}

// A compressed file with a checksum gives the outputs of a plain file of the
// values it decompresses to, byte for byte.
TEST_F(ApplyRunTest, CompressedHtkFilesGiveTheOutputsOfTheirDecompressedValues) {
  Write("n.wts", DirectNetwork(3, 2, {1, 0, -1, 0.5, 2, 0}));
  std::vector<float> values;
  for (int f = 0; f < 9; ++f) values.push_back(0.3f * static_cast<float>(f * f) - 4.0f);
  const CompressedFile packed = CompressedParamFile({0, 100000, 0, 06}, 1, values, true, true);
  std::vector<float> decompressed;
  for (std::size_t i = 0; i < values.size(); ++i) {
    decompressed.push_back((static_cast<float>(packed.Packed[i]) + packed.Offset[0]) / packed.Scale[0]);
  }
  for (const char* folder : {"c", "p", "cout", "pout"}) std::filesystem::create_directories(dir_ / folder);
  Write("c/u.mfc", packed.Bytes);
  Write("p/u.mfc", ParamFileBytes({9, 100000, 4, 06}, decompressed, true));
  Write("c.list", "c/u.mfc\n");
  Write("p.list", "p/u.mfc\n");
  auto c = RunSplit(dir_, kApply + " --htk c.list --out-dir cout --big-endian n.wts");
  ASSERT_EQ(c.status, 0) << c.err;
  ASSERT_EQ(RunSplit(dir_, kApply + " --htk p.list --out-dir pout --big-endian n.wts").status, 0);
  EXPECT_EQ(Read("cout/u.mfc").size(), 12u + 9 * 8);
  EXPECT_EQ(Read("cout/u.mfc"), Read("pout/u.mfc"));
}

// Rows of three classes around three centres, deterministic; two or three
// features.
std::string ClusteredRows(int rows, int features = 3) {
  std::ostringstream s;
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / (1 << 24) - 0.5;
  };
  for (int r = 0; r < rows; ++r) {
    const int c = r * 7 % 3;
    s << c + 2 * next() << "," << -c + 2 * next() << ",";
    if (features == 3) s << 3 * next() << ",";
    s << c + 1 << "\n";
  }
  return s.str();
}

// The validation error corvane printed for the epoch it kept (the first
// smallest), as printed.
std::string KeptValidationError(const std::string& log) {
  const std::string tag = "Classification error on validation set: ";
  std::string best;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(tag, 0) != 0) continue;
    const std::string v = line.substr(tag.size());
    if (best.empty() || std::stod(v) < std::stod(best)) best = v;
  }
  return best;
}

TEST_F(ApplyRunTest, ValidationTailErrorEqualsTheTrainersKeptEpoch) {
  const struct {
    const char* args;      // corvane's arguments after the stem
    const char* fraction;  // its TrainSizeRatio
    const char* start;     // a weights file the run continues from, or nullptr
  } cases[] = {
      {"6 2 0.8-0.05-0.5 0 1 2 16", "0.8", nullptr},  // bunches, softmax, window of 5
      {"5 2 0.75-0.1-0.5 0 0 1 0", "0.75", nullptr},  // on-line, sigmoid
      {"4 2 0.9-0.02-0.5 0 3 0 33", "0.9", nullptr},  // tanh, no window, last bunch short
      // A connection list (2 inputs, 3 outputs): neuron by neuron.
      {"0 2 0.8-0.1-0.5 0 1 0 0", "0.8", TRAINER_EXPECTED_DIR "/connections.wts"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Write("x.data", ClusteredRows(457, c.start ? 2 : 3));
    if (c.start) std::filesystem::copy_file(c.start, dir_ / "x.wts");
    auto train = RunSplit(dir_, kCorvane + " x " + c.args);
    ASSERT_EQ(train.status, 0) << train.out;
    const std::string kept = KeptValidationError(train.out);
    ASSERT_FALSE(kept.empty()) << train.out;
    auto r = RunSplit(dir_, kApply + " --train-fraction " + c.fraction + " x.wts x.data");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Frame error: " + kept + " ("), std::string::npos) << c.args << "\n" << r.out;
  }
}

// A run that drops hidden outputs while it trains validates the whole
// network, unmasked, as corvane-apply runs it: the same error, bunches and
// one example at a time.
TEST_F(ApplyRunTest, ADroppingRunValidatesTheNetworkApplyRuns) {
  Write("x.data", ClusteredRows(457, 3));
  for (const char* args : {"--dropout 0.5 --hidden 12,10 x 0 3 0.8-0.05-0.5 0 1 2 16",
                           "--dropout 0.5 --hidden 12,10 x 0 3 0.8-0.05-0.5 0 1 2 0"}) {
    std::filesystem::remove(dir_ / "x.wts");
    auto train = RunSplit(dir_, kCorvane + " " + args);
    ASSERT_EQ(train.status, 0) << train.out;
    const std::string kept = KeptValidationError(train.out);
    ASSERT_FALSE(kept.empty()) << train.out;
    auto r = RunSplit(dir_, kApply + " --train-fraction 0.8 x.wts x.data");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Frame error: " + kept + " ("), std::string::npos) << args << "\n" << r.out;
  }
}

TEST_F(ApplyRunTest, NormsOnRawRowsGiveWhatTheNormalisedFileGives) {
  Write("x.data", ClusteredRows(300));
  ASSERT_EQ(RunSplit(dir_, kNorm + " x.data n.data").status, 0);
  ASSERT_EQ(RunSplit(dir_, kCorvane + " n 5 3 0.1 0 1 1 16").status, 0);
  auto raw = RunSplit(dir_, kApply + " --norms n.data.norms --out a.csv n.wts x.data");
  auto normed = RunSplit(dir_, kApply + " --out b.csv n.wts n.data");
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out, normed.out);
  EXPECT_EQ(Read("a.csv"), Read("b.csv"));
}

TEST_F(ApplyRunTest, OutputsAreTheSameForOneAndTwoThreads) {
  Write("x.data", ClusteredRows(3000));
  ASSERT_EQ(RunSplit(dir_, kNorm + " x.data n.data").status, 0);
  // A window of 3 rows and bunches of 64 rows with a short last one.
  ASSERT_EQ(RunSplit(dir_, kCorvane + " n 8 2 0.9-0.05-0.5 0 1 1 64").status, 0);
  std::string outs[2];
  for (int threads : {1, 2}) {
    auto r = RunSplit(dir_, "CORVANE_THREADS=" + std::to_string(threads) + " " + kApply +
                                " --norms n.data.norms --out o.csv --bunch-size 100 n.wts x.data");
    EXPECT_EQ(r.status, 0) << r.err;
    outs[threads - 1] = r.out + Read("o.csv");
  }
  EXPECT_EQ(outs[0], outs[1]);
  auto refused = RunSplit(dir_, "CORVANE_THREADS=two " + kApply + " --out r.csv n.wts x.data");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "corvane-apply: CORVANE_THREADS must be a whole number from 1 to 256, not \"two\"\n");
  EXPECT_FALSE(Exists("r.csv"));
}

// A little-endian HTK file of one value per frame.
std::string OneValueFrames(const std::vector<float>& values) {
  std::string bytes;
  const auto put = [&bytes](const void* p, std::size_t n) { bytes.append(static_cast<const char*>(p), n); };
  const std::int32_t frames = static_cast<std::int32_t>(values.size()), period = 100000;
  const std::int16_t size = 4, kind = 9;
  put(&frames, 4);
  put(&period, 4);
  put(&size, 2);
  put(&kind, 2);
  for (float v : values) put(&v, 4);
  return bytes;
}

TEST_F(ApplyRunTest, RefusalsAreOneLineNamingTheFileAndLeaveNoOutput) {
  Write("n.wts", DirectNetwork(1, 2, {1, -1}));
  Write("tiny.norms", "1\n0\n1e-310\n");
  Write("far.norms", "1\n1e300\n1\n");
  // Within range, but -3e38 - 3e38 is not a float: the outputs are NaN.
  Write("edge.norms", "1\n3e38\n0\n");
  Write("edge.data", "0,1\n-3e38,2\n");
  Write("nan.mfc", OneValueFrames({1.0f, 2.0f, std::nanf("")}));
  Write("nan.list", "nan.mfc\n");
  Write("inf.mfc", OneValueFrames({HUGE_VALF}));
  Write("inf.list", "inf.mfc\n");
  Write("blank.wts", DirectNetwork(1, 2, {}, 0));
  Write("t.data", "0,1\n1,2\n");
  Write("c3.data", "0,1\n1,3\n");
  Write("bad.data", "0,1\n1\n");
  Write("three.fre", "3\n1\n1\n1\n3\n");
  Write("two.norms", "2\n0\n0\n1\n1\n");
  Write("short.mfc", "abc");
  Write("short.list", "short.mfc\n");
  Write("missing.list", "nothere.mfc\n");
  Write("zero.list", "/dev/zero\n");
  Write("dir.list", "sub\n");
  Write("wave.mfc", ParamFileBytes({3, 625, 2, 0}, {1, 2, 3}, false));
  Write("wave.list", "wave.mfc\n");
  Write("big.mfc", ParamFileBytes({3, 100000, 4, 9}, {1, 2, 3}, true));
  Write("big.list", "big.mfc\n");
  std::filesystem::create_directories(dir_ / "out");
  std::filesystem::create_directories(dir_ / "sub");
  const struct {
    const char* args;
    const char* err;
  } cases[] = {
      {"--out o.csv missing.wts t.data", "Cannot open the weights file missing.wts!"},
      {"--out o.csv blank.wts t.data", "The weights file blank.wts holds no trained weights"},
      {"--out o.csv n.wts c3.data", "c3.data has class number 3, above the 2 outputs of the network in n.wts"},
      {"--out o.csv n.wts bad.data", "Wrong input format in bad.data at line 2: 1 fields, the first line has 2"},
      {"--out o.csv n.wts nothere.data", "Cannot open nothere.data: No such file or directory"},
      {"--out o.csv --output scaled-likelihoods --priors three.fre n.wts t.data",
       "Priors file three.fre holds 3 classes, the network has 2 outputs"},
      {"--out o.csv --norms two.norms n.wts t.data", "Norms file two.norms holds 2 features, t.data has 1"},
      {"--out nofolder/o.csv n.wts t.data", "Cannot create nofolder/o.csv: No such file or directory"},
      {"--htk short.list --out-dir out n.wts", "Parameter file short.mfc is shorter than its 12-byte header"},
      {"--htk missing.list --out-dir out n.wts", "Cannot open nothere.mfc: No such file or directory"},
      {"--htk short.list --out-dir nofolder n.wts", "The output folder nofolder does not exist or is not a folder"},
      // Only regular files are read: a device never ends, a FIFO blocks.
      {"--htk /dev/zero --out-dir out n.wts", "Cannot read /dev/zero: it is a device, not a regular file!"},
      {"--htk zero.list --out-dir out n.wts", "Cannot read /dev/zero: it is a device, not a regular file!"},
      {"--htk dir.list --out-dir out n.wts", "Cannot read sub: it is a directory, not a regular file!"},
      {"--out o.csv --norms tiny.norms n.wts t.data",
       "Norms file tiny.norms: feature 1 has the deviation 1e-310, below 1.17549e-38, so its normalised values would "
       "not be finite"},
      {"--out o.csv --norms far.norms n.wts t.data",
       "Norms file far.norms: feature 1 has the mean 1e+300, beyond the range of float features, so its normalised "
       "values would not be finite"},
      {"--out o.csv --norms edge.norms n.wts edge.data",
       "The network's outputs for row 2 of edge.data are not finite numbers (are the norms those of its features?)"},
      {"--htk nan.list --out-dir out n.wts",
       "Parameter file nan.mfc: frame 2 holds NaN (value 1), which is not a finite number"},
      {"--htk inf.list --out-dir out n.wts",
       "Parameter file inf.mfc: frame 0 holds an infinity (value 1), which is not a finite number"},
      {"--htk wave.list --out-dir out n.wts",
       "Parameter file wave.mfc has parameter kind WAVEFORM (0): a sampled waveform, not frames of features, which "
       "is not read"},
      {"--htk big.list --out-dir out n.wts",
       "Parameter file big.mfc has a sample period of -1601830656, which is not above 0 (it reads as a valid header "
       "in the other byte order: try --big-endian)"},
      {"--htk nan.list --out-dir out --big-endian n.wts",
       "Parameter file nan.mfc has a sample period of -1601830656, which is not above 0 (it reads as a valid "
       "header in the other byte order: try without --big-endian)"},
  };
  for (const auto& c : cases) {
    auto r = RunSplit(dir_, kApply + " " + c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, std::string("corvane-apply: ") + c.err + "\n") << c.args;
    EXPECT_FALSE(Exists("o.csv")) << c.args;
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "out")) << c.args;
  }
}

// Fields without a number read as 0, as they always have, with one warning
// on standard error; the outputs are those of the same rows with 0 written.
TEST_F(ApplyRunTest, FieldsThatAreNotNumbersAreCountedInOneWarning) {
  Write("n.wts", DirectNetwork(1, 2, {1, -1}));
  Write("t.data", "\xEF\xBB\xBF" "1,1\nabc,2\n");
  Write("zero.data", "0,1\n0,2\n");
  auto r = RunSplit(dir_, kApply + " --out o.csv n.wts t.data");
  auto zero = RunSplit(dir_, kApply + " --out z.csv n.wts zero.data");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "corvane-apply: warning: t.data: 2 fields are not numbers and read as 0; the first at line 1, "
                   "field 1\n");
  EXPECT_EQ(zero.err, "");
  EXPECT_EQ(Read("o.csv"), Read("z.csv"));
}

TEST_F(ApplyRunTest, UsageErrorsExitTwoAndHelpExitsZero) {
  for (const char* args : {"", "w", "w d e", "--htk l w d", "--htk l w", "--out-dir o w d", "--big-endian w d",
                           "--output odds w d", "--output scaled-likelihoods w d", "--priors p w d",
                           "--unlabelled --confusion c w d", "--unlabelled w d", "--train-fraction 1 w d", "--bunch-size 0 w d",
                           "--htk l --out-dir o --confusion x w", "--nothing w d",
                           // An empty name is refused, not taken for the option left out.
                           "--out '' w d", "--out= w d", "--confusion '' w d", "--norms '' w d",
                           "--htk '' --out-dir o w", "--htk l --out-dir '' w",
                           "--output scaled-likelihoods --priors '' w d", "'' d", "w ''",
                           "--classes '' w d", "--htk l --out-dir o --classes c w", "--unlabelled --out x --classes c w d"}) {
    auto r = RunSplit(dir_, kApply + " " + args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("\nUsage: corvane-apply"), std::string::npos) << args;
    EXPECT_EQ(r.err.find('\n'), r.err.find("\nUsage")) << "one line of reason first: " << args;
  }
  auto help = RunSplit(dir_, kApply + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: corvane-apply", 0), 0u);
  EXPECT_NE(help.out.find("counted 0 times"), std::string::npos);
  auto version = RunSplit(dir_, kApply + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("corvane-apply ", 0), 0u);
}

// An output on one of the inputs would destroy it, and two outputs on one
// file leave only the last: refused with one line and status 2 before
// anything is read or written.
TEST_F(ApplyRunTest, OutputsNeverReplaceAnInputOrEachOther) {
  const std::string network = DirectNetwork(1, 2, {1, -1});
  const std::string rows = "0,1\n1,2\n-1,1\n";
  Write("n.wts", network);
  Write("t.data", rows);
  Write("t.fre", "2\n3\n1\n4\n");
  Write("n.norms", "1\n0\n1\n");
  std::string frame;
  const std::int32_t header[2] = {1, 100000};
  const std::int16_t kind[2] = {4, 6};
  const float value = 1.0f;
  frame.append(reinterpret_cast<const char*>(header), 8).append(reinterpret_cast<const char*>(kind), 4);
  frame.append(reinterpret_cast<const char*>(&value), 4);
  std::filesystem::create_directories(dir_ / "feat");
  Write("feat/a.mfc", frame);
  Write("list", "feat/a.mfc\n");
  const struct {
    const char* args;
    const char* err;
  } cases[] = {
      {"--out t.data n.wts t.data",
       "--out t.data is the same file as DATA t.data: an output must not replace an input"},
      {"--out ./n.wts n.wts t.data",
       "--out ./n.wts is the same file as WEIGHTS n.wts: an output must not replace an input"},
      {"--norms n.norms --out feat/../n.norms n.wts t.data",
       "--out feat/../n.norms is the same file as --norms n.norms: an output must not replace an input"},
      {"--output scaled-likelihoods --priors t.fre --confusion t.fre n.wts t.data",
       "--confusion t.fre is the same file as --priors t.fre: an output must not replace an input"},
      {"--out p.csv --confusion ./p.csv n.wts t.data",
       "--out p.csv and --confusion ./p.csv are the same file: each output needs its own"},
      {"--out - --confusion - n.wts t.data", "--out - and --confusion - cannot both write to standard output"},
      // Each parameter file's output has its name: in its own folder it
      // would replace it.
      {"--htk list --out-dir feat n.wts",
       "--out-dir feat: the output of feat/a.mfc would replace the input feat/a.mfc"},
      {"--htk list --out-dir ./feat/ n.wts",
       "--out-dir ./feat/: the output of feat/a.mfc would replace the input feat/a.mfc"},
  };
  for (const auto& c : cases) {
    auto r = RunSplit(dir_, kApply + " " + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err, std::string("corvane-apply: ") + c.err + "\n") << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(Read("t.data"), rows) << c.args;
    EXPECT_EQ(Read("n.wts"), network) << c.args;
    EXPECT_EQ(Read("feat/a.mfc"), frame) << c.args;
    EXPECT_FALSE(Exists("p.csv")) << c.args;
  }
  // Another folder takes the outputs.
  std::filesystem::create_directories(dir_ / "out");
  auto r = RunSplit(dir_, kApply + " --htk list --out-dir out n.wts");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Exists("out/a.mfc"));
}

// "-" is standard output for the confusion matrix as for the outputs; the
// scores then go to standard error.
// The class file names the class lines (after their numbers) and the rows
// and columns of the confusion matrix; it must match the outputs one to one.
TEST_F(ApplyRunTest, ClassNamesLabelTheScoresAndTheConfusionMatrix) {
  Write("n.wts", DirectNetwork(1, 2, {1, -1}));
  Write("t.data", "0,1\n1,2\n-1,1\n");
  Write("n.classes", "1 sil\n\n2  a\"x,y \r\n");
  Write("three.classes", "1 sil\n2 a\n3 b\n");
  Write("gap.classes", "1 sil\n3 b\n");
  Write("nameless.classes", "1 sil\n2\n");
  auto r = RunSplit(dir_, kApply + " --classes n.classes --confusion c.csv n.wts t.data");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Rows: 3 (rows 1 to 3 of 3)\nFrame error: 0.666667 (2 of 3 rows)\n"
            "Class 1 sil: 0.500000 (1 of 2 rows)\nClass 2 a\"x,y: 1.000000 (1 of 1 rows)\n");
  const std::string named = "class,sil,\"a\"\"x,y\"\nsil,1,1\n\"a\"\"x,y\",1,0\n";
  EXPECT_EQ(Read("c.csv"), named);
  EXPECT_EQ(RunSplit(dir_, kApply + " --classes n.classes --confusion - n.wts t.data").out, named);

  const struct {
    const char* Args;
    int Status;
    const char* Err;
  } refusals[] = {
      {"--classes three.classes --confusion d.csv n.wts t.data", 1,
       "Class file three.classes names 3 classes, the network in n.wts has 2 outputs"},
      {"--classes gap.classes --confusion d.csv n.wts t.data", 1,
       "Class file gap.classes, line 2: not \"2 NAME\", the number and name of class 2"},
      {"--classes nameless.classes --confusion d.csv n.wts t.data", 1,
       "Class file nameless.classes, line 2: not \"2 NAME\", the number and name of class 2"},
      {"--classes none.classes --confusion d.csv n.wts t.data", 1,
       "Cannot open none.classes: No such file or directory"},
      {"--classes n.classes --confusion n.classes n.wts t.data", 2,
       "--confusion n.classes is the same file as --classes n.classes: an output must not replace an input"},
  };
  for (const auto& c : refusals) {
    auto refused = RunSplit(dir_, kApply + " " + c.Args);
    EXPECT_EQ(refused.status, c.Status) << c.Args;
    EXPECT_EQ(refused.err, std::string("corvane-apply: ") + c.Err + "\n") << c.Args;
    EXPECT_FALSE(Exists("d.csv")) << c.Args;
  }
}

TEST_F(ApplyRunTest, ConfusionMatrixToStandardOutput) {
  Write("n.wts", DirectNetwork(1, 2, {1, -1}));
  Write("t.data", "0,1\n1,2\n-1,1\n");
  auto r = RunSplit(dir_, kApply + " --confusion - n.wts t.data");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1,1\n1,0\n");
  EXPECT_NE(r.err.find("Frame error: 0.666667"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists("-"));
}

}  // namespace
