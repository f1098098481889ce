#include "plessik/driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/program_info.h"
#include "tests/plessik/fixtures.h"
#include "tests/support/test_support.h"

namespace {

TEST(Paths, CompanionFilesAreNamedFromTheListLine) {
  struct {
    const char* Line;
    const char* MfcPath;
    const char* Label;
    const char* Param;
    const char* Rec;
  } cases[] = {
      {"lab/spk1/utt7.phn", "feat", "lab/spk1/utt7.lab", "feat/utt7.mfc", "feat/utt7.rec"},
      {"utt8", "feat", "utt8.lab", "feat/utt8.mfc", "feat/utt8.rec"},
      // The last '.' counts wherever it stands, also in a folder name.
      {"data.old/utt1", "feat", "data.lab", "feat/data.mfc", "feat/data.rec"},
      // A '/' anywhere wins over a later backslash.
      {"a/b\\c.lab", "feat", "a/b\\c.lab", "feat/b\\c.mfc", "feat/b\\c.rec"},
      {"x\\y\\z.wav", "feat", "x\\y\\z.lab", "feat/z.mfc", "feat/z.rec"},
      {"u.phn", "feat/", "u.lab", "feat/u.mfc", "feat/u.rec"},
      {"u.phn", "feat\\", "u.lab", "feat\\u.mfc", "feat\\u.rec"},
      {"u.phn", "/", "u.lab", "/u.mfc", "/u.rec"},
      // An empty folder is the current one, not the root.
      {"u.phn", "", "u.lab", "u.mfc", "u.rec"},
      {"", "feat", ".lab", "feat/.mfc", "feat/.rec"},
      {"a.b.c", "feat", "a.b.lab", "feat/a.b.mfc", "feat/a.b.rec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    std::string label = LabelPathOf(c.Line);
    EXPECT_EQ(label, c.Label);
    std::string param = ParamPathOf(label, c.MfcPath);
    EXPECT_EQ(param, c.Param);
    EXPECT_EQ(RecPathOf(param), c.Rec);
  }
}

TEST(ParseFormat, TakesExactlyOneOfTheFourLetters) {
  struct {
    const char* Text;
    bool Valid;
    OutputFormat Format;
  } cases[] = {
      {"l", true, OutputFormat::kLabels},          {"p", true, OutputFormat::kLabelsFeatures},
      {"c", true, OutputFormat::kCommaSeparated},  {"r", true, OutputFormat::kRecognisedClasses},
      {"L", false, OutputFormat::kLabels},         {"lp", false, OutputFormat::kLabels},
      {"", false, OutputFormat::kLabels},          {"c ", false, OutputFormat::kLabels},
  };
  for (const auto& c : cases) {
    OutputFormat format = OutputFormat::kLabels;
    EXPECT_EQ(ParseFormat(c.Text, &format), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(format, c.Format) << c.Text;
    }
  }
}

// --- Whole runs of the program -------------------------------------------

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char ch : text) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

struct RunResult {
  int Status = -1;
  std::string Stdout;
};

// Runs the converter in `dir` with standard input closed, as a script would.
// `limits` are shell commands run first, such as a ulimit.
RunResult RunPlessik(const std::string& dir, const std::vector<std::string>& args, const std::string& limits = "") {
  // The time limit only keeps a hang (a FIFO read) from stalling the suite.
  std::string command = "cd " + ShellQuote(dir) + " && " + limits + "timeout 60 " + ShellQuote(PLESSIK_PATH);
  for (const std::string& a : args) {
    command += ' ';
    command += ShellQuote(a);
  }
  command += " < /dev/null";
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.Stdout.append(chunk, got);
  int status = pclose(pipe);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<float> Frames(int n, const std::function<float(int, int)>& value) {
  std::vector<float> values;
  for (int f = 0; f < n; ++f) {
    for (int e = 0; e < 2; ++e) values.push_back(value(f, e));
  }
  return values;
}

// Two sentences over the phones sil, a (three states) and b. utt1 has eight
// frames (f + 0.25, -f), its last segment ends past the data; utt2 has five
// frames (10 + f, f / 8) and a phone that is not in the list.
void WriteCorpus(const TempDir& dir, bool big_endian) {
  WriteFile(dir / "phones", "sil\na_3\nb\n");
  WriteFile(dir / "list", "lab/utt1.phn\nlab/utt2\n");
  WriteFile(dir / "lab/utt1.lab", "0 200000 sil\n200000 700000 a\n700000 900000 b\n");
  WriteFile(dir / "lab/utt2.lab", "0 300000 b\n300000 500000 zz\n");
  auto utt1 = Frames(8, [](int f, int e) { return e == 0 ? static_cast<float>(f) + 0.25f : -static_cast<float>(f); });
  auto utt2 = Frames(5, [](int f, int e) { return e == 0 ? 10.0f + static_cast<float>(f) : 0.125f * static_cast<float>(f); });
  WriteFile(dir / "feat/utt1.mfc", ParamFileBytes({8, 100000, 8, 9}, utt1, big_endian));
  WriteFile(dir / "feat/utt2.mfc", ParamFileBytes({5, 100000, 8, 9}, utt2, big_endian));
  // Ends at frames 1 and 9 (end time minus 50000, rounded half up).
  WriteFile(dir / "feat/utt1.rec", "0 150000 b\n150000 950000 sil\n");
  WriteFile(dir / "feat/utt2.rec", "");
}

const std::string kLoaded = "3 phones loaded from phonetable.\n";
const std::string kUtt1 =
    "Processing file lab/utt1.phn\nNumber of frames: 8\nWARNING: segment end time > nSamples!\nLabelled frames: 8 (0)\n";
const std::string kUtt2Head = "Processing file lab/utt2\nNumber of frames: 5\n";
const std::string kUnknownZz = "WARNING: unknown phoneme zz\n found!\n";
const std::string kPerFrameStdout = kLoaded + kUtt1 + kUtt2Head + kUnknownZz +
                                    "Labelled frames: 3 (-2)\n"
                                    "Labelled 11 frames (5 segments) in 2 sentences\n"
                                    "Processed 13 frames\n";
// utt2's empty recognition file gives b's three frames no class: they are
// skipped, and counted at the end.
const std::string kRecognisedStdout = kLoaded + kUtt1 + kUtt2Head +
                                      "WARNING: 3 frames have no recognised phoneme; their rows are skipped\n" +
                                      kUnknownZz +
                                      "Labelled frames: 0 (-5)\n"
                                      "Labelled 8 frames (5 segments) in 2 sentences\n"
                                      "Processed 13 frames\n"
                                      "Skipped 3 rows without a class\n";
// The averaged row of zz has no class: skipped, and counted at the end.
const std::string kAveragedStdout = kLoaded +
                                    "Processing file lab/utt1.phn\nNumber of frames: 8\n"
                                    "WARNING: segment end time > nSamples!\nLabelled frames: 3 (-5)\n" +
                                    kUtt2Head + kUnknownZz +
                                    "WARNING: the averaged row of an unknown phoneme is skipped\n"
                                    "Labelled frames: 1 (-4)\n"
                                    "Labelled 4 frames (5 segments) in 2 sentences\n"
                                    "Processed 13 frames\n"
                                    "Skipped 1 rows without a class\n";
// With the shift every segment starts 1.25 frames earlier: no end past the
// data, and utt2's b covers frames 0 and 1 only.
const std::string kShiftedStdout = kLoaded +
                                   "Processing file lab/utt1.phn\nNumber of frames: 8\nLabelled frames: 8 (0)\n" +
                                   kUtt2Head + kUnknownZz +
                                   "Labelled frames: 2 (-3)\n"
                                   "Labelled 10 frames (5 segments) in 2 sentences\n"
                                   "Processed 13 frames\n";

// utt1: sil frames 0-1, a split at frames 4 and 6, b frame 7 (its end
// clamped to the data); utt2: b frames 0-2, zz writes nothing.
const std::string kRowsL = "0 0 0\n0 1 0\n0 2 1\n0 3 1\n0 4 2\n0 5 2\n0 6 3\n0 7 4\n1 0 4\n1 1 4\n1 2 4\n";
const std::string kUtt1RowsL = "0 0 0\n0 1 0\n0 2 1\n0 3 1\n0 4 2\n0 5 2\n0 6 3\n0 7 4\n";
const std::string kRowsP =
    "0 0 0.250000 -0.000000 0\n0 1 1.250000 -1.000000 0\n0 2 2.250000 -2.000000 1\n0 3 3.250000 -3.000000 1\n"
    "0 4 4.250000 -4.000000 2\n0 5 5.250000 -5.000000 2\n0 6 6.250000 -6.000000 3\n0 7 7.250000 -7.000000 4\n"
    "1 0 10.000000 0.000000 4\n1 1 11.000000 0.125000 4\n1 2 12.000000 0.250000 4\n";
const std::string kRowsC =
    "0.250000,-0.000000,1\n1.250000,-1.000000,1\n2.250000,-2.000000,2\n3.250000,-3.000000,2\n"
    "4.250000,-4.000000,3\n5.250000,-5.000000,3\n6.250000,-6.000000,4\n7.250000,-7.000000,5\n"
    "10.000000,0.000000,5\n11.000000,0.125000,5\n12.000000,0.250000,5\n";
// One-state frames take the recognised phone: b (class 3) for frame 0, sil
// from frame 1 on; a keeps its states 1-3 (classes 2-4); utt2's empty
// recognition file gives no class, so its rows are skipped.
const std::string kUtt1RowsR = "3\n1\n2\n2\n3\n3\n4\n1\n";
const std::string kRowsR = kUtt1RowsR;
const std::string kRowsAveragedC =
    // sil: regions frame 0, 1, 2, 3 and 4-5; length 2.
    "0.250000,-0.000000,1.250000,-1.000000,2.250000,-2.000000,3.250000,-3.000000,4.750000,-4.500000,2.000000,1\n"
    // a: frames 0-1, 2-3, 4-5, 6 and 7; length 5.
    "0.750000,-0.500000,2.750000,-2.500000,4.750000,-4.500000,6.250000,-6.000000,7.250000,-7.000000,5.000000,2\n"
    // b: frames 3-6, then the last frame for every later region; length 0.
    "4.750000,-4.500000,7.250000,-7.000000,7.250000,-7.000000,7.250000,-7.000000,7.250000,-7.000000,0.000000,3\n"
    // utt2 b: frames 0, 1, 2, 3, 4; length 3.
    "10.000000,0.000000,11.000000,0.125000,12.000000,0.250000,13.000000,0.375000,14.000000,0.500000,3.000000,3\n";
// zz has no class: its row is skipped.
const std::string kRowsAveragedL = "0 0 0\n0 1 1\n0 2 2\n1 0 2\n";
const std::string kRowsAveragedR = "1\n2\n3\n3\n";
const std::string kRowsShiftedL = "0 0 0\n0 1 1\n0 2 2\n0 3 2\n0 4 3\n0 5 3\n0 6 4\n0 7 4\n1 0 4\n1 1 4\n";

TEST(Plessik, ConvertsACorpusInEveryLayout) {
  struct {
    const char* Name;
    const char* Format;
    const char* Average;
    bool BigEndianFiles;
    const char* Swap;
    const char* Shift;  // null: no eighth parameter
    const std::string& Rows;
    const std::string& Stdout;
  } cases[] = {
      {"l, big-endian", "l", "0", true, "1", nullptr, kRowsL, kPerFrameStdout},
      {"l, little-endian, average abc reads as 0", "l", "abc", false, "0", nullptr, kRowsL, kPerFrameStdout},
      {"p, swap flag -1", "p", "0", true, "-1", nullptr, kRowsP, kPerFrameStdout},
      {"c", "c", "0", false, "0", nullptr, kRowsC, kPerFrameStdout},
      {"r", "r", "0", true, "1", nullptr, kRowsR, kRecognisedStdout},
      {"c averaged", "c", "1", true, "1", nullptr, kRowsAveragedC, kAveragedStdout},
      {"l averaged", "l", "2", false, "0", nullptr, kRowsAveragedL, kAveragedStdout},
      {"r averaged", "r", "1", false, "0", nullptr, kRowsAveragedR, kAveragedStdout},
      {"l shifted by 125000", "l", "0", true, "1", "125000", kRowsShiftedL, kShiftedStdout},
      {"explicit shift 0", "l", "0", true, "1", "0", kRowsL, kPerFrameStdout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    WriteCorpus(dir, c.BigEndianFiles);
    std::vector<std::string> args = {"list", "feat", "out.txt", "phones", c.Format, c.Average, c.Swap};
    if (c.Shift) args.push_back(c.Shift);
    RunResult run = RunPlessik(dir.path(), args);
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Stdout, c.Stdout);
    EXPECT_EQ(ReadFile(dir / "out.txt"), c.Rows);
  }
}

const std::string kUsage =
    "This program converts HTK lab files to (pre-)pfile format.\n"
    "It also requires the HTK mfc files for this!\n"
    "Parameters: lab-filelist mfc-path outfile phonelist format average bigendian [shift]\n"
    "Format can be: l: pre-pfile format, only the labels get saved\n"
    "               p: pre-pfile format, labels and features are both saved\n"
    "               c: a c4.5 style data file is saved (class numbers starting from 1)\n"
    "               r: only the labels are saved, and are taken from .rec files in the mfc path\n"
    "(in the first 2 cases use pfile_create for conversion to pfile format)\n"
    "Average=0 means that each frames gets saved separately.\n"
    "Otherwise one feature vector is created per segment.\n"
    "Bigendian>0 will apply a byte order swap to the data.\n"
    "SHIFT>0 will shift the time indice of the frames. Say, 125000 will result in a\n"
    "half-frame shift if the frame size is 25ms\n";

// A path of more than 2048 characters, in folders of 200.
std::string LongFolder() {
  std::string path;
  for (int i = 0; i < 11; ++i) path += std::string(200, static_cast<char>('a' + i)) + "/";
  return path;
}

struct EdgeRun {
  const char* Name;
  std::function<void(const TempDir&)> Setup;
  std::vector<std::string> Args;
  int Status;
  std::string Stdout;
  const std::string* Rows;  // null: the output file is not checked
};

const std::string kNoRows;
const std::string kSilRows = "0 0 0\n0 1 0\n";
// A failed run leaves no output file: the rows are staged and only a whole
// run puts them in place.
const std::string kNoFile = "(no file)";

std::function<void(const TempDir&)> Writes(const std::string& name, const std::string& content) {
  return [=](const TempDir& dir) { WriteFile(dir / name, content); };
}

std::vector<std::string> Args(const char* list = "list", const char* mfc = "feat", const char* format = "l",
                              const char* phones = "phones", const char* out = "out.txt") {
  return {list, mfc, out, phones, format, "0", "0"};
}

// Puts a directory, a FIFO or (through a link) the device /dev/zero at `name`.
std::function<void(const TempDir&)> Special(const std::string& name, const std::string& kind) {
  return [=](const TempDir& dir) {
    const std::string path = dir / name;
    std::remove(path.c_str());
    if (kind == "directory") std::filesystem::create_directories(path);
    if (kind == "FIFO") mkfifo(path.c_str(), 0600);
    if (kind == "device") std::filesystem::create_symlink("/dev/zero", path);
  };
}

std::string NotRegular(const std::string& path, const std::string& kind) {
  return "Cannot read " + path + ": it is a " + kind + ", not a regular file!\n";
}

TEST(Plessik, EndsWithTheRightMessageAndStatus) {
  const std::string short_utt2 = ParamFileBytes({5, 100000, 8, 9}, std::vector<float>(10, 0.5f), false).substr(0, 40);
  const std::string sil_lab = "0 200000 sil\n";
  const EdgeRun cases[] = {
      {"six parameters", nullptr, {"list", "feat", "out.txt", "phones", "l", "0"}, 255, kUsage, nullptr},
      {"nine parameters", nullptr, {"list", "feat", "out.txt", "phones", "l", "0", "0", "0", "0"}, 255, kUsage,
       nullptr},
      {"format L", nullptr, Args("list", "feat", "L"), 255, "Unknown format was specified$\n", nullptr},
      {"format lp", nullptr, Args("list", "feat", "lp"), 255, "Unknown format was specified$\n", nullptr},
      {"empty format", nullptr, Args("list", "feat", ""), 255, "Unknown format was specified$\n", nullptr},
      {"phone list missing", nullptr, Args("list", "feat", "l", "nophones"), 255,
       "Cannot open phone file nophones\n!Cannot find phonefile! nophones\n", nullptr},
      {"phone list empty", Writes("empty", ""), Args("list", "feat", "l", "empty"), 255,
       "Cannot find phonefile! empty\n", nullptr},
      {"phone name too long", Writes("long", "sil abcdefghijklmnopq"), Args("list", "feat", "l", "long"), 255,
       "Phone list long, line 1, entry 2: phone name too long (at most 15 characters): abcdefghijklmnopq\n", nullptr},
      {"list missing", nullptr, Args("nolist"), 255, kLoaded + "Cannot find listfile! nolist\n", nullptr},
      {"output cannot be created", Writes("list", ""), Args("list", "feat", "l", "phones", "nodir/out.txt"), 255,
       kLoaded + "Cannot create output file nodir/out.txt\n", nullptr},
      // An empty name has no absolute form; it is not staged and cannot be opened.
      {"empty output name", Writes("list", ""), Args("list", "feat", "l", "phones", ""), 255,
       kLoaded + "Cannot create output file \n", nullptr},
      // Every write fails there with "no space left".
      {"output that cannot be written", nullptr, Args("list", "feat", "l", "phones", "/dev/full"), 255,
       kLoaded + kUtt1 + kUtt2Head + kUnknownZz + "Labelled frames: 3 (-2)\nCannot write to output file /dev/full!\n",
       nullptr},
      {"empty list", Writes("list", ""), Args(), 0,
       kLoaded + "Labelled 0 frames (0 segments) in 0 sentences\nProcessed 0 frames\n", &kNoRows},
      {"last line without a line feed", Writes("list", "lab/utt1.phn\nlab/utt2"), Args(), 0, kPerFrameStdout,
       &kRowsL},
      // Rows of completed files are not kept when a later file fails.
      {"label file missing", Writes("list", "lab/utt1.phn\nlab/none\n"), Args(), 255,
       kLoaded + kUtt1 + "Processing file lab/none\nCannot open lab file lab/none.lab\n!", &kNoFile},
      {"empty line in the list", Writes("list", "lab/utt1.phn\n\nlab/utt2\n"), Args(), 255,
       kLoaded + kUtt1 + "Processing file \nCannot open lab file .lab\n!", &kNoFile},
      {"parameter file missing", Writes("lab/utt3.lab", sil_lab), Args("list3"), 255,
       kLoaded + "Processing file lab/utt3\nCannot open mfc file feat/utt3.mfc\n!", &kNoFile},
      {"recognition file missing",
       [](const TempDir& dir) { std::remove((dir / "feat/utt2.rec").c_str()); }, Args("list", "feat", "r"), 255,
       kLoaded + kUtt1 + "Processing file lab/utt2\nCannot open rec file feat/utt2.rec\n!", &kNoFile},
      {"parameter file shorter than its header says", Writes("feat/utt2.mfc", short_utt2), Args(), 255,
       kLoaded + kUtt1 + kUtt2Head +
           "Parameter file feat/utt2.mfc is shorter than its header announces (5 frames of 8 bytes)!\n",
       &kNoFile},
      // A NaN would go into every row and average of its segment.
      {"parameter file holding NaN",
       Writes("feat/utt2.mfc", ParamFileBytes({5, 100000, 8, 9},
                                              Frames(5, [](int f, int e) { return f == 3 && e == 1 ? NAN : 1.0f; }),
                                              false)),
       Args(), 255,
       kLoaded + kUtt1 + kUtt2Head +
           "Parameter file feat/utt2.mfc: frame 3 holds NaN (value 2), which is not a finite number!\n",
       &kNoFile},
      {"phone list with a state count below 1", Writes("bad", "sil b_-1 c"), Args("list", "feat", "l", "bad"), 255,
       "Phone list bad: entry 2 (b_-1) has -1 states; a phone needs at least 1\n", nullptr},
      // Without a whole header there is no frame count to report.
      {"parameter file shorter than its header", Writes("feat/utt2.mfc", short_utt2.substr(0, 11)), Args(), 255,
       kLoaded + kUtt1 + "Processing file lab/utt2\n" +
           "Parameter file feat/utt2.mfc is shorter than its 12-byte header!\n",
       &kNoFile},
      // The bigendian argument to try is named when the other order fits.
      {"parameter file in the other byte order",
       Writes("feat/utt2.mfc", ParamFileBytes({5, 100000, 8, 9}, std::vector<float>(10, 0.5f), true)), Args(), 255,
       kLoaded + kUtt1 + "Processing file lab/utt2\nNumber of frames: 83886080\n" +
           "Parameter file feat/utt2.mfc has a sample period of -1601830656, which is not above 0 (it reads as a "
           "valid header in the other byte order: try bigendian 1)!\n",
       &kNoFile},
      {"waveform", Writes("feat/utt2.mfc", ParamFileBytes({5, 625, 2, 0}, std::vector<float>(3, 0.5f), false)),
       Args(), 255,
       kLoaded + kUtt1 + kUtt2Head +
           "Parameter file feat/utt2.mfc has parameter kind WAVEFORM (0): a sampled waveform, not frames of "
           "features, which is not read!\n",
       &kNoFile},
      {"parameter file without frames", Writes("feat/utt2.mfc", ParamFileBytes({0, 100000, 8, 9}, {}, false)), Args(),
       255, kLoaded + kUtt1 + "Processing file lab/utt2\nNumber of frames: 0\n" +
                "Parameter file feat/utt2.mfc holds no frames (nSamples 0)!\n",
       &kNoFile},
      // Class numbers beyond what corvane reads are refused with the list.
      {"phone list of 4097 names", Writes("many", PhoneNames(4097, "")), Args("list", "feat", "l", "many"), 255,
       "Phone list many has 4097 names; at most 4096 are allowed!\n", nullptr},
      {"three-state phones past class 4096", Writes("three", PhoneNames(1366, "_3")),
       Args("list", "feat", "l", "three"), 255,
       "Phone list three needs 4098 class numbers (a three-state phone takes three); at most 4096 are allowed!\n",
       nullptr},
      {"phone list of 4096 names",
       [](const TempDir& dir) {
         WriteFile(dir / "many", PhoneNames(4096, ""));
         WriteFile(dir / "list", "");
       },
       Args("list", "feat", "l", "many"), 0,
       "4096 phones loaded from phonetable.\nLabelled 0 frames (0 segments) in 0 sentences\nProcessed 0 frames\n",
       &kNoRows},
      // Only regular files are read: a directory reads as empty, a device
      // never ends, a FIFO blocks.
      {"phone list is a FIFO", Special("phones", "FIFO"), Args(), 255, NotRegular("phones", "FIFO"), nullptr},
      {"phone list is a device", Special("phones", "device"), Args(), 255, NotRegular("phones", "device"), nullptr},
      {"list is a directory", Special("list", "directory"), Args(), 255, kLoaded + NotRegular("list", "directory"),
       nullptr},
      {"list is a FIFO", Special("list", "FIFO"), Args(), 255, kLoaded + NotRegular("list", "FIFO"), nullptr},
      {"label file is a directory", Special("lab/utt9.lab", "directory"), Args("list9"), 255,
       kLoaded + "Processing file lab/utt9\n" + NotRegular("lab/utt9.lab", "directory"), &kNoFile},
      {"parameter file is a device", Special("feat/utt9.mfc", "device"), Args("list9"), 255,
       kLoaded + "Processing file lab/utt9\n" + NotRegular("feat/utt9.mfc", "device"), &kNoFile},
      {"recognition file is a FIFO", Special("feat/utt2.rec", "FIFO"), Args("list", "feat", "r"), 255,
       kLoaded + kUtt1 + "Processing file lab/utt2\n" + NotRegular("feat/utt2.rec", "FIFO"), &kNoFile},
  };
  for (const EdgeRun& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    WriteCorpus(dir, false);
    WriteFile(dir / "list3", "lab/utt3\n");
    WriteFile(dir / "list9", "lab/utt9\n");
    WriteFile(dir / "lab/utt9.lab", "0 200000 sil\n");
    WriteFile(dir / "feat/utt9.mfc", ParamFileBytes({8, 100000, 8, 9}, std::vector<float>(16, 0.5f), false));
    if (c.Setup) c.Setup(dir);
    RunResult run = RunPlessik(dir.path(), c.Args);
    EXPECT_EQ(run.Status, c.Status);
    EXPECT_EQ(run.Stdout, c.Stdout);
    if (c.Rows == &kNoFile) {
      EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
      EXPECT_FALSE(std::filesystem::exists(dir / "out.txt.tmp"));
    } else if (c.Rows) {
      EXPECT_EQ(ReadFile(dir / "out.txt"), *c.Rows);
    }
  }
}

// --classes names every class number the rows carry, and changes neither
// the rows nor standard output.
TEST(Plessik, WritesTheClassFileBesideTheRows) {
  struct {
    const char* Name;
    const char* Phones;
    const char* Format;
    const char* Average;
    const char* Classes;
  } cases[] = {
      {"three-state phone", "sil\na_3\nb\n", "c", "0", "1 sil\n2 a[1]\n3 a[2]\n4 a[3]\n5 b\n"},
      {"averaged rows number phones", "sil\na_3\nb\n", "c", "1", "1 sil\n2 a\n3 b\n"},
      {"one-state phones", "sil a b", "l", "0", "1 sil\n2 a\n3 b\n"},
      {"one-state phones, layout r", "sil a b", "r", "0", "1 sil\n2 a\n3 b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    WriteCorpus(dir, false);
    WriteFile(dir / "phones", c.Phones);
    const RunResult plain = RunPlessik(dir.path(), {"list", "feat", "plain.txt", "phones", c.Format, c.Average, "0"});
    const RunResult named = RunPlessik(
        dir.path(), {"--classes", "classes.txt", "list", "feat", "out.txt", "phones", c.Format, c.Average, "0"});
    EXPECT_EQ(named.Status, 0);
    EXPECT_EQ(named.Stdout, plain.Stdout);
    EXPECT_EQ(ReadFile(dir / "out.txt"), ReadFile(dir / "plain.txt"));
    EXPECT_EQ(ReadFile(dir / "classes.txt"), c.Classes);
  }
}

// The class file is written with the rows or not at all: a refused option
// or a failed run leaves the file it started from as it was.
TEST(Plessik, RefusesWhatTheClassFileCannotBe) {
  struct {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    const char* Stderr;
    const char* Phones = "sil\na_3\nb\n";
  } cases[] = {
      {"unknown option", {"--names", "c.txt", "list", "feat", "out.txt", "phones", "c", "0", "0"}, 2,
       "plessik: unknown option --names\n"},
      {"given twice", {"--classes", "c.txt", "--classes=d.txt", "list", "feat", "out.txt", "phones", "c", "0", "0"},
       2, "plessik: --classes is given twice\n"},
      {"empty name", {"--classes=", "list", "feat", "out.txt", "phones", "c", "0", "0"}, 2,
       "plessik: --classes needs a file name, not an empty one\n"},
      {"on the phone list", {"--classes", "./phones", "list", "feat", "out.txt", "phones", "c", "0", "0"}, 2,
       "plessik: --classes ./phones is the same file as the phone list phones: each file needs its own name\n"},
      {"on the output", {"--classes=out.txt", "list", "feat", "out.txt", "phones", "c", "0", "0"}, 2,
       "plessik: --classes out.txt is the same file as the output file out.txt: each file needs its own name\n"},
      {"layout r with a three-state phone", {"--classes", "c.txt", "list", "feat", "out.txt", "phones", "r", "0", "0"},
       255,
       "plessik: --classes: layout r numbers recognised phones by their place in the list and the states of a by "
       "state, so its class numbers have no one name each\n"},
      {"a label file missing", {"--classes", "c.txt", "bad", "feat", "out.txt", "phones", "c", "0", "0"}, 255, ""},
      {"folder missing", {"--classes", "no/c.txt", "list", "feat", "out.txt", "phones", "c", "0", "0"}, 255,
       "plessik: Cannot create the class file no/c.txt: No such file or directory\n"},
      // The states of the last phone number no row, but each would be named.
      {"a last phone of too many states", {"--classes", "c.txt", "list", "feat", "out.txt", "phones", "c", "0", "0"},
       255,
       "plessik: --classes: phone list phones names 5005 classes (c has 5000 states); at most 4096 are allowed\n",
       "sil\na_3\nb\nc_5000\n"},
      {"a last phone of 2^31 - 1 states",
       {"--classes", "c.txt", "list", "feat", "out.txt", "phones", "c", "0", "0"}, 255,
       "plessik: --classes: phone list phones names 2147483652 classes (c has 2147483647 states); at most 4096 are "
       "allowed\n",
       "sil\na_3\nb\nc_2147483647\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    WriteCorpus(dir, false);
    WriteFile(dir / "bad", "lab/utt1\nlab/none\n");
    WriteFile(dir / "c.txt", "old names\n");
    WriteFile(dir / "phones", c.Phones);
    const RunResult run = RunPlessik(dir.path(), c.Args, "2>err.txt ");
    EXPECT_EQ(run.Status, c.Status);
    EXPECT_EQ(ReadFile(dir / "err.txt"), c.Stderr);
    EXPECT_EQ(ReadFile(dir / "c.txt"), "old names\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "c.txt.tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
  }
}

// A compressed file with a checksum converts as a plain file of the values
// it decompresses to: the same rows and the same lines, byte for byte.
TEST(Plessik, ConvertsACompressedFileAsItsDecompressedTwin) {
  TempDir dir;
  WriteCorpus(dir, true);
  auto utt1 = Frames(8, [](int f, int e) { return e == 0 ? static_cast<float>(f) * 1.7f - 3.0f : 100.0f / (f + 1); });
  const CompressedFile packed = CompressedParamFile({0, 100000, 0, 06}, 2, utt1, true, true);
  std::vector<float> decompressed;
  for (std::size_t i = 0; i < utt1.size(); ++i) {
    decompressed.push_back((static_cast<float>(packed.Packed[i]) + packed.Offset[i % 2]) / packed.Scale[i % 2]);
  }
  WriteFile(dir / "feat/utt1.mfc", packed.Bytes);
  WriteFile(dir / "twin/utt1.mfc", ParamFileBytes({8, 100000, 8, 06}, decompressed, true));
  WriteFile(dir / "twin/utt2.mfc", ReadFile(dir / "feat/utt2.mfc"));
  RunResult compressed = RunPlessik(dir.path(), {"list", "feat", "c.txt", "phones", "p", "1", "1"});
  RunResult twin = RunPlessik(dir.path(), {"list", "twin", "p.txt", "phones", "p", "1", "1"});
  EXPECT_EQ(compressed.Status, 0);
  EXPECT_EQ(compressed.Stdout, twin.Stdout);
  EXPECT_EQ(ReadFile(dir / "c.txt"), ReadFile(dir / "p.txt"));
  EXPECT_NE(ReadFile(dir / "c.txt"), "");
}

// A label file with lines of other than three tokens (a score added to
// each, say) gets one warning on standard error; its tokens are read in
// threes as ever, and standard output holds no word of it.
TEST(Plessik, WarnsOnceAboutLabelLinesOfOtherThanThreeTokens) {
  struct {
    const char* Name;
    const char* Label;
    const char* Stderr;
  } cases[] = {
      {"three tokens on every line, blank lines between", "\n0 300000 b\n\n  \n300000 500000 b\n\n", ""},
      {"scores on two lines", "0 300000 b\n300000 400000 b -12.5\n400000 500000 b -3 x\n",
       "plessik: warning: lab/u.lab has 2 lines of other than three tokens (the first is line 2); its tokens are "
       "read three at a time all the same\n"},
      {"all on one line, CRLF", "0 300000 b 300000 500000 b\r\n",
       "plessik: warning: lab/u.lab has 1 line of other than three tokens (the first is line 1); its tokens are read "
       "three at a time all the same\n"},
      {"last line cut short, no line end", "0 300000 b\n300000 500000",
       "plessik: warning: lab/u.lab has 1 line of other than three tokens (the first is line 2); its tokens are read "
       "three at a time all the same\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    WriteCorpus(dir, false);
    WriteFile(dir / "one", "lab/u\nlab/u\n");
    WriteFile(dir / "lab/u.lab", c.Label);
    WriteFile(dir / "feat/u.mfc", ParamFileBytes({5, 100000, 8, 9}, std::vector<float>(10, 0.5f), false));
    const RunResult run = RunPlessik(dir.path(), {"one", "feat", "out.txt", "phones", "l", "0", "0"}, "2>err.txt ");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Stdout.find("warning: lab/u.lab"), std::string::npos);
    // Once per file of the list.
    EXPECT_EQ(ReadFile(dir / "err.txt"), std::string(c.Stderr) + c.Stderr);
  }
}

// --help and --version answer first, with status 0, whatever follows them;
// anything else that is not a run keeps the usage text and its status.
TEST(Plessik, AnswersHelpAndVersionFirst) {
  TempDir dir;
  const struct {
    std::vector<std::string> Args;
    int Status;
    std::string Stdout;
  } cases[] = {
      {{"--version"}, 0, std::string("plessik ") + ToolkitVersion() + "\n"},
      {{"--version", "list"}, 0, std::string("plessik ") + ToolkitVersion() + "\n"},
      {{"list", "--help"}, 255, kUsage},
      {{"-help"}, 255, kUsage},
  };
  for (const auto& c : cases) {
    RunResult run = RunPlessik(dir.path(), c.Args);
    EXPECT_EQ(run.Status, c.Status) << c.Args[0];
    EXPECT_EQ(run.Stdout, c.Stdout) << c.Args[0];
  }
  RunResult help = RunPlessik(dir.path(), {"--help"});
  EXPECT_EQ(help.Status, 0);
  ASSERT_EQ(help.Stdout.rfind(kUsage, 0), 0u) << help.Stdout;
  for (const char* option : {"--help", "--version"}) {
    EXPECT_NE(help.Stdout.find(option, kUsage.size()), std::string::npos) << option;
  }
}

// --sentences writes the rows each list line gave, 0 for a line that gave
// none, whole and beside the rows; the rows and the messages stay as they
// are without it. A failed run leaves the sentence file it started from.
TEST(Plessik, SentenceFileCountsTheRowsOfEveryListLine) {
  const struct {
    const char* Name;
    std::vector<std::string> Options;
    const char* Format;
    const char* Average;
    const std::string& Rows;
    const std::string& Stdout;
    const char* Counts;
  } cases[] = {
      {"per frame", {"--sentences", "s.txt"}, "l", "0", kRowsL, kPerFrameStdout, "8\n3\n"},
      {"averaged, --sentences=", {"--sentences=s.txt"}, "c", "1", kRowsAveragedC, kAveragedStdout, "3\n1\n"},
      {"recognised, a line without rows", {"--sentences", "s.txt"}, "r", "0", kRowsR, kRecognisedStdout, "8\n0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    WriteCorpus(dir, false);
    std::vector<std::string> args = c.Options;
    for (const char* a : {"list", "feat", "out.txt", "phones", c.Format, c.Average, "0"}) args.push_back(a);
    RunResult run = RunPlessik(dir.path(), args);
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Stdout, c.Stdout);
    EXPECT_EQ(ReadFile(dir / "out.txt"), c.Rows);
    EXPECT_EQ(ReadFile(dir / "s.txt"), c.Counts);
  }
  TempDir dir;
  WriteCorpus(dir, false);
  WriteFile(dir / "s.txt", "old counts\n");
  WriteFile(dir / "list9", "lab/utt1.phn\nlab/none\n");
  std::vector<std::string> failing = {"--sentences", "s.txt"};
  for (const std::string& a : Args("list9")) failing.push_back(a);
  EXPECT_EQ(RunPlessik(dir.path(), failing).Status, 255);
  EXPECT_EQ(ReadFile(dir / "s.txt"), "old counts\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "s.txt.tmp"));
  // Refused as every option is: one line on standard error, status 2, and
  // nothing read or written.
  const struct {
    std::vector<std::string> Options;
    const char* Stderr;
  } refusals[] = {
      {{"--sentences="}, "plessik: --sentences needs a file name, not an empty one\n"},
      {{"--sentences", "a", "--sentences", "b"}, "plessik: --sentences is given twice\n"},
      {{"--sentences", "out.txt"},
       "plessik: --sentences out.txt is the same file as the output file out.txt: each file needs its own name\n"},
      {{"--sentences", "list"},
       "plessik: --sentences list is the same file as the list list: each file needs its own name\n"},
      {{"--sentences", "c.txt", "--classes", "c.txt"},
       "plessik: --classes c.txt is the same file as --sentences c.txt: each file needs its own name\n"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.Stderr);
    WriteFile(dir / "out.txt", "old rows\n");
    std::vector<std::string> args = r.Options;
    for (const std::string& a : Args()) args.push_back(a);
    RunResult run = RunPlessik(dir.path(), args, "2>err.txt ");
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(ReadFile(dir / "err.txt"), r.Stderr);
    EXPECT_EQ(ReadFile(dir / "out.txt"), "old rows\n");
  }
}

// CORVANE_PROGRESS other than 0 and 1 is refused before anything is read,
// in the converter's words and with its failure status.
TEST(Plessik, RefusesAProgressSettingOtherThanZeroOrOne) {
  TempDir dir;
  WriteCorpus(dir, false);
  RunResult run = RunPlessik(dir.path(), Args(), "CORVANE_PROGRESS=yes ");
  EXPECT_EQ(run.Status, 255);
  EXPECT_EQ(run.Stdout, "CORVANE_PROGRESS must be 0 or 1, not \"yes\"!\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.txt"));
  EXPECT_EQ(RunPlessik(dir.path(), Args(), "CORVANE_PROGRESS= ").Status, 0);
}

// The output is staged: a failed run leaves the file it started from as it
// was, a whole run replaces it.
TEST(Plessik, AFailedRunLeavesThePreviousOutputAsItWas) {
  TempDir dir;
  WriteCorpus(dir, false);
  WriteFile(dir / "out.txt", "old rows\n");
  WriteFile(dir / "list9", "lab/utt1.phn\nlab/none\n");
  RunResult failed = RunPlessik(dir.path(), Args("list9"));
  EXPECT_EQ(failed.Status, 255);
  EXPECT_EQ(ReadFile(dir / "out.txt"), "old rows\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.txt.tmp"));
  RunResult whole = RunPlessik(dir.path(), Args());
  EXPECT_EQ(whole.Status, 0);
  EXPECT_EQ(ReadFile(dir / "out.txt"), kRowsL);
}

// A link is written through: the file it leads to is staged and replaced,
// the link stays. A link into /proc (here to standard output, appended to a
// log) cannot be replaced by a rename and is written straight.
TEST(Plessik, WritesThroughLinksAndStandardOutput) {
  TempDir dir;
  WriteCorpus(dir, false);
  WriteFile(dir / "real/rows.txt", "old rows\n");
  std::filesystem::create_symlink("real/rows.txt", dir / "link.txt");
  WriteFile(dir / "list9", "lab/utt1.phn\nlab/none\n");
  EXPECT_EQ(RunPlessik(dir.path(), Args("list9", "feat", "l", "phones", "link.txt")).Status, 255);
  EXPECT_EQ(ReadFile(dir / "real/rows.txt"), "old rows\n");
  EXPECT_EQ(RunPlessik(dir.path(), Args("list", "feat", "l", "phones", "link.txt")).Status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
  EXPECT_EQ(ReadFile(dir / "real/rows.txt"), kRowsL);
  EXPECT_FALSE(std::filesystem::exists(dir / "real/rows.txt.tmp"));

  std::filesystem::create_symlink("/proc/self/fd/1", dir / "stdout-link");
  WriteFile(dir / "log.txt", "");
  struct stat before, after;
  ASSERT_EQ(stat((dir / "log.txt").c_str(), &before), 0);
  const std::string command = "cd " + ShellQuote(dir.path()) + " && " + ShellQuote(PLESSIK_PATH) +
                              " list feat stdout-link phones l 0 0 >> log.txt < /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "stdout-link"));
  EXPECT_FALSE(std::filesystem::exists(dir / "stdout-link.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir / "log.txt.tmp"));
  // The file standard output went to is the same file, not one renamed over it.
  ASSERT_EQ(stat((dir / "log.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// A full disk: a tmpfs of 64 KiB, which the rows of one long utterance
// overflow. Mounting needs root; elsewhere the test is skipped.
TEST(Plessik, AFullDiskLeavesNoPartialOutput) {
  TempDir dir;
  WriteCorpus(dir, false);
  const std::string small = dir / "small";
  std::filesystem::create_directories(small);
  if (std::system(("mount -t tmpfs -o size=64k tmpfs " + ShellQuote(small) + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  }
  WriteFile(small + "/out.txt", "old rows\n");
  // 5000 frames of two values: about 150 KB of p rows.
  WriteFile(dir / "lab/long.lab", "0 500000000 sil\n");
  WriteFile(dir / "feat/long.mfc",
            ParamFileBytes({5000, 100000, 8, 9}, Frames(5000, [](int f, int e) { return f * 0.5f + e; }), false));
  WriteFile(dir / "listlong", "lab/long\n");
  RunResult run = RunPlessik(dir.path(), {"listlong", "feat", "small/out.txt", "phones", "p", "0", "0"});
  const std::string old_rows = ReadFile(small + "/out.txt");
  const bool staged_left = std::filesystem::exists(small + "/out.txt.tmp");
  std::system(("umount " + ShellQuote(small)).c_str());
  EXPECT_EQ(run.Status, 255);
  const std::string tail = "Cannot write to output file small/out.txt!\n";
  ASSERT_GE(run.Stdout.size(), tail.size()) << run.Stdout;
  EXPECT_EQ(run.Stdout.substr(run.Stdout.size() - tail.size()), tail);
  EXPECT_EQ(old_rows, "old rows\n");
  EXPECT_FALSE(staged_left);
}

// A token that outgrows the memory (here a phone list of one 40 MB name,
// under a 40 MB limit) ends the run with our message, not an abort.
TEST(Plessik, RunningOutOfMemoryEndsWithItsMessage) {
  // The sanitizer's shadow memory alone exceeds any such limit.
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << "address limits do not work under the address sanitizer";
  TempDir dir;
  WriteFile(dir / "list", "");
  WriteFile(dir / "phones", std::string(40'000'000, 'a'));
  RunResult run = RunPlessik(dir.path(), Args(), "ulimit -v 40000 && ");
  EXPECT_EQ(run.Status, 255);
  EXPECT_EQ(run.Stdout, "Not enough memory!\n");
}

// Each list line names its label file and, through the mfc-path parameter,
// its parameter file; the run succeeds only if both are found there.
TEST(Plessik, FindsTheCompanionFilesByThePathRules) {
  const std::string long_folder = LongFolder();
  struct {
    const char* Name;
    std::string Line;
    std::string LabelFile;
    std::string MfcPath;
    std::string ParamFile;
  } cases[] = {
      {"last '.' in a folder name", "data.old/utt1", "data.lab", "feat", "feat/data.mfc"},
      {"'/' wins over a later backslash", "a/b\\c.lab", "a/b\\c.lab", "feat", "feat/b\\c.mfc"},
      {"mfc path ending in '/'", "u.phn", "u.lab", "feat/", "feat/u.mfc"},
      {"mfc path ending in a backslash", "u.phn", "u.lab", "feat\\", "feat\\u.mfc"},
      {"empty mfc path", "u.phn", "u.lab", "", "u.mfc"},
      {"list line of more than 2048 characters", long_folder + "utt1.phn", long_folder + "utt1.lab", "feat",
       "feat/utt1.mfc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    WriteCorpus(dir, false);
    WriteFile(dir / "paths", c.Line + "\n");
    WriteFile(dir / c.LabelFile, "0 200000 sil\n");
    WriteFile(dir / c.ParamFile, ParamFileBytes({8, 100000, 8, 9}, std::vector<float>(16, 0.5f), false));
    RunResult run = RunPlessik(dir.path(), {"paths", c.MfcPath, "out.txt", "phones", "l", "0", "0"});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Stdout, kLoaded + "Processing file " + c.Line +
                              "\nNumber of frames: 8\nLabelled frames: 2 (-6)\n"
                              "Labelled 2 frames (1 segments) in 1 sentences\nProcessed 8 frames\n");
    EXPECT_EQ(ReadFile(dir / "out.txt"), kSilRows);
  }
}

}  // namespace
