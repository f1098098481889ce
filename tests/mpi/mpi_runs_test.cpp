// Whole runs of corvane-mpi under mpirun against corvane on the same data:
// the same printed lines (timings aside), the same class counts, weights
// within 1e-5, identical replicas after every epoch; the refused modes and a
// failure on one process end every process with one message and no file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <map>
#include <regex>
#include <sstream>

#include "tests/support/run_program.h"

namespace {

using testsupport::RunIn;
using testsupport::RunSplit;
using testsupport::TempDirTest;

const std::string kCorvane = CORVANE_PATH;

std::string MpiRun(int processes) {
  return std::string(MPIRUN_PATH) + " --oversubscribe -np " + std::to_string(processes) + " " + CORVANE_MPI_PATH;
}

// Two processes, each in a folder of its own (so each reads its own copy of
// the files), with the same arguments.
std::string MpiRunInFolders(const std::string& a, const std::string& b, const std::string& args) {
  const std::string program = std::string(CORVANE_MPI_PATH) + " " + args;
  return std::string(MPIRUN_PATH) + " --oversubscribe -np 1 --wdir " + a + " " + program + " : -np 1 --wdir " + b +
         " " + program;
}

// How corvane-mpi names a process of these tests, all on this machine.
std::string RankPrefix(int rank) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return "rank " + std::to_string(rank) + " on " + host + ": ";
}

// 203 rows of 6 features in 4 classes, from a fixed linear congruential
// sequence: enough rows for uneven last bunches and slices.
std::string MakeData() {
  std::uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<float>((state >> 8) & 0xFFFF) / 65536.0f;
  };
  std::ostringstream out;
  for (int r = 0; r < 203; ++r) {
    const int c = 1 + static_cast<int>(next() * 4);
    for (int f = 0; f < 6; ++f) {
      char value[32];
      std::snprintf(value, sizeof value, "%.4f,", next() + 0.3f * c * (f % 2 ? 1 : -1));
      out << value;
    }
    out << c << "\n";
  }
  return out.str();
}

// Sentences of MakeData's rows, for the runs with --sentences: a single
// row, an empty one, and ends inside bunches and slices.
const char* const kSentences = "17\n40\n1\n0\n60\n85\n";

std::string MaskTimes(const std::string& out) {
  static const std::regex timing("^(Time|Seconds taken): [0-9.]+$", std::regex::multiline);
  return std::regex_replace(out, timing, "$1: <seconds>");
}

// The printed lines with the average errors taken out: the processes add
// their slices' error sums in another order than one process, so the sixth
// decimal may differ. Every other line, the validation errors included, must
// be the same.
// corvane's closing line of a cross-validation run, from standard error.
std::string KeptEpochLines(const std::string& err) {
  static const std::regex line("^Kept epoch .*$", std::regex::multiline);
  std::string lines;
  for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) lines += it->str() + "\n";
  return lines;
}

std::string MaskAverageErrors(const std::string& out, std::vector<double>& errors) {
  static const std::regex average("^(Average error after iteration [0-9]+): ([-0-9.naif]+)$", std::regex::multiline);
  for (std::sregex_iterator it(out.begin(), out.end(), average), end; it != end; ++it) {
    errors.push_back(std::stod((*it)[2]));
  }
  return std::regex_replace(MaskTimes(out), average, "$1: <error>");
}

// The weights file as its header lines and its numbers.
struct WeightsText {
  std::string Header;
  std::vector<double> Values;
};

WeightsText SplitWeights(const std::string& text) {
  WeightsText w;
  std::istringstream in(text);
  std::string line;
  for (int i = 0; i < 8 && std::getline(in, line); ++i) w.Header += line + "\n";
  double v;
  while (in >> v) w.Values.push_back(v);
  return w;
}

// The checksum lines of every replica, in epoch order.
std::map<int, std::vector<std::string>> Checksums(const std::string& err) {
  static const std::regex line("replica ([0-9]+) checksum ([0-9a-f]+)");
  std::map<int, std::vector<std::string>> sums;
  for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) {
    sums[std::stoi((*it)[1])].push_back((*it)[2]);
  }
  return sums;
}

class MpiRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Fresh();
  }
  // Empty folders for the one-process and the many-process run.
  void Fresh() {
    for (const char* sub : {"one", "many"}) {
      std::filesystem::remove_all(dir_ / sub);
      std::filesystem::create_directories(dir_ / sub);
    }
  }
  void WriteBoth(const std::string& name, const std::string& text) {
    Write("one/" + name, text);
    Write("many/" + name, text);
  }
};

TEST_F(MpiRunTest, TrainsAsOneProcessDoes) {
  const struct {
    const char* name;
    const char* args;
    int processes;
    int epochs;
  } cases[] = {
      {"cross-validation, softmax, window of 5", "t 8 2 0.8-0.1-0.5 0 1 2 7", 2, 0},
      {"fixed schedule, tanh, two epochs", "t 6 2 0.02 0 3 1 5", 2, 2},
      {"bunch smaller than the processes", "t 5 2 0.02 0 0 1 1", 2, 2},
      {"three processes, uneven slices", "t 5 1-1 0.05-0.02 0 2 3 8", 3, 2},
      {"three ReLU hidden layers, scaled start", "--hidden 5,4,3 --hidden-type relu --seed 4 t 0 2 0.05 0 1 1 6", 2, 2},
      {"momentum on the summed steps", "--hidden 6,5 --hidden-type relu --momentum 0.9 t 0 3 0.01 0 1 1 6", 2, 3},
      {"AdamW on the summed gradients", "--hidden 6,5 --optimizer adamw --weight-decay 0.01 t 0 3 0.002 0 1 1 6", 2, 3},
      {"decay with momentum", "--momentum 0.5 --weight-decay 0.2 t 5 2 0.02 0 1 1 7", 3, 2},
      {"sentences, cross-validation", "--sentences t.sent t 8 2 0.8-0.1-0.5 0 1 2 7", 2, 0},
      {"sentences, three processes", "--sentences t.sent t 5 1-1 0.05-0.02 0 2 3 8", 3, 2},
      // Each row's masks are drawn for its place in the bunch, whichever
      // process holds its slice.
      {"dropout and label smoothing, three processes",
       "--hidden 6,5 --hidden-type relu --dropout 0.3 --label-smoothing 0.1 t 0 3 0.01 0 1 1 7", 3, 3},
      {"cosine, validated", "--schedule cosine --warmup-epochs 1 --train-fraction 0.8 t 8 3 0.1 0 1 2 7", 2, 0},
      {"plateau", "--schedule plateau --plateau-patience 1 t 8 2 0.8-0.1-0.5 0 1 2 7", 2, 0},
  };
  const std::string data = MakeData();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    WriteBoth("t.data", data);
    WriteBoth("t.sent", kSentences);
    const auto one = RunSplit(dir_ / "one", kCorvane + " " + c.args);
    ASSERT_EQ(one.status, 0) << one.out;
    const auto many = RunSplit(dir_ / "many", "CORVANE_MPI_TEST_CHECKSUMS=1 " + MpiRun(c.processes) + " " + c.args);
    ASSERT_EQ(many.status, 0) << many.out << many.err;
    // The kept epoch is named once, by process 0, as corvane names it.
    const std::string kept = KeptEpochLines(one.err);
    EXPECT_EQ(kept.empty(), c.epochs > 0) << one.err;
    EXPECT_EQ(KeptEpochLines(many.err), kept);
    std::vector<double> one_errors, many_errors;
    EXPECT_EQ(MaskAverageErrors(many.out, many_errors), MaskAverageErrors(one.out, one_errors));
    ASSERT_EQ(many_errors.size(), one_errors.size());
    for (std::size_t i = 0; i < one_errors.size(); ++i) EXPECT_NEAR(many_errors[i], one_errors[i], 2e-6) << i;
    EXPECT_EQ(Read("many/t.fre"), Read("one/t.fre"));
    const WeightsText a = SplitWeights(Read("one/t.wts"));
    const WeightsText b = SplitWeights(Read("many/t.wts"));
    EXPECT_EQ(b.Header, a.Header);
    ASSERT_EQ(b.Values.size(), a.Values.size());
    double largest = 0;
    for (std::size_t i = 0; i < a.Values.size(); ++i) largest = std::max(largest, std::fabs(a.Values[i] - b.Values[i]));
    EXPECT_LE(largest, 1e-5);
    const auto sums = Checksums(many.err);
    ASSERT_EQ(sums.size(), static_cast<std::size_t>(c.processes)) << many.err;
    if (c.epochs > 0) {
      EXPECT_EQ(sums.at(0).size(), static_cast<std::size_t>(c.epochs));
    }
    EXPECT_GE(sums.at(0).size(), 2u);
    for (const auto& [rank, list] : sums) EXPECT_EQ(list, sums.at(0)) << "replica " << rank;
  }
}

// Each process shuffles the rows it holds, so the run is not one process's;
// but the replicas stay identical after every epoch, and the same job
// repeats to the byte.
TEST_F(MpiRunTest, ShuffledRunsKeepTheReplicasIdenticalAndRepeat) {
  for (const std::string options : {"", "--sentences t.sent "}) {
    SCOPED_TRACE(options);
    Fresh();
    const std::string args =
        options + "--hidden 6,5 --hidden-type relu --momentum 0.5 --shuffle --seed 3 t 0 3 0.01 0 1 1 4";
    WriteBoth("t.data", MakeData());
    WriteBoth("t.sent", kSentences);
    std::string weights[2];
    for (const char* sub : {"one", "many"}) {
      const auto run = RunSplit(dir_ / sub, "CORVANE_MPI_TEST_CHECKSUMS=1 " + MpiRun(2) + " " + args);
      ASSERT_EQ(run.status, 0) << run.out << run.err;
      const auto sums = Checksums(run.err);
      ASSERT_EQ(sums.size(), 2u) << run.err;
      EXPECT_EQ(sums.at(0).size(), 3u);
      EXPECT_EQ(sums.at(1), sums.at(0));
      weights[sub[0] == 'm'] = Read(std::string(sub) + "/t.wts");
    }
    EXPECT_EQ(weights[0], weights[1]);
  }
}

// One process is corvane itself, with every mode: the same bytes.
TEST_F(MpiRunTest, OneProcessIsCorvane) {
  for (const char* args :
       {"t 6 2 0.02 0 0 1 0", "t 8 2 0.8-0.1-0.5 0 1 2 4", "--sentences t.sent t 8 2 0.8-0.1-0.5 0 1 2 4",
        "--optimizer adamw --weight-decay 0.05 t 6 2 0.005 0 1 1 4"}) {
    SCOPED_TRACE(args);
    Fresh();
    WriteBoth("t.data", MakeData());
    WriteBoth("t.sent", kSentences);
    const auto one = RunIn(dir_ / "one", kCorvane + " " + args);
    const auto many = RunIn(dir_ / "many", MpiRun(1) + " " + args);
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(MaskTimes(many.out), MaskTimes(one.out));
    EXPECT_EQ(Read("many/t.wts"), Read("one/t.wts"));
    EXPECT_EQ(Read("many/t.fre"), Read("one/t.fre"));
  }
}

// Expects a failed run whose output ends with `message`, printed once, and
// that left the folder's files as they were.
void ExpectFailedOnce(const testsupport::Outcome& r, const std::string& message) {
  EXPECT_NE(r.status, 0);
  ASSERT_GE(r.out.size(), message.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message) << r.out;
  EXPECT_EQ(r.out.find(message), r.out.rfind(message)) << r.out;
}

TEST_F(MpiRunTest, RefusesTheOneExampleOrdersOnSeveralProcesses) {
  const std::string refusal =
      "BunchSize 0 and ClassSampOn other than 0 train one example after another: they run on one process only, "
      "not on 2!\n";
  for (const char* args : {"t 6 2 0.02 0 1 1 0", "t 6 2 0.02 1 1 1 4", "t 6 2 0.02 0.5 1 1 4"}) {
    SCOPED_TRACE(args);
    Write("many/t.data", MakeData());
    const auto r = RunSplit(dir_ / "many", MpiRun(2) + " " + args);
    EXPECT_EQ(r.out, refusal);
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(Exists("many/t.wts"));
    EXPECT_FALSE(Exists("many/t.fre"));
  }
  // A network read as a connection list has no layers for the bunch passes.
  Write("many/t.data", "0.1,0.9,1\n0.2,0.8,2\n0.9,0.1,3\n0.5,0.5,1\n");
  const std::string weights =
      "2\n3\n4\n10\n0\n1\n1\n2 3 0 0 1 1 2 1 4 2 6 3 \n2 1 2 2 3 1 9 4 \n2 1 4 2 5 1 9 5 \n2 1 6 2 7 1 9 6 \n"
      "0.1 -0.2 0.3 0.05 -0.1 0.2 0.15 -0.25 0.0 1.0 \n0.01 0.02 -0.03 0.04";
  Write("many/t.wts", weights);
  const auto r = RunSplit(dir_ / "many", MpiRun(2) + " t 0 2 0.1 0 1 0 2");
  ExpectFailedOnce(r, "A network read as a connection list trains one example after another: it runs on one "
                      "process only, not on 2!\n");
  EXPECT_EQ(Read("many/t.wts"), weights);
  EXPECT_FALSE(Exists("many/t.fre"));
}

TEST_F(MpiRunTest, AFailureOnOneProcessEndsThemAll) {
  // With bunches of 4 and no neighbours, rows 2 and 3 of every bunch are
  // process 1's alone: line 4 is read by process 1 only. corvane prints the
  // same refusal, which corvane-mpi starts with the process that met it.
  std::string data = MakeData();
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) at = data.find('\n', at) + 1;
  data.replace(at, data.find('\n', at) - at, "1,2,3");
  WriteBoth("t.data", data);
  const auto one = RunIn(dir_ / "one", kCorvane + " t 6 2 0.02 0 1 0 4");
  ASSERT_EQ(one.status, 1);
  const auto many = RunSplit(dir_ / "many", MpiRun(2) + " t 6 2 0.02 0 1 0 4");
  EXPECT_NE(many.status, 0);
  const std::string refusal = "Wrong input format in t.data at line 4";
  ASSERT_NE(one.out.find(refusal), std::string::npos) << one.out;
  std::string expected = one.out;
  expected.insert(expected.find(refusal), RankPrefix(1));
  EXPECT_EQ(many.out, expected);
  EXPECT_FALSE(Exists("many/t.wts"));
  EXPECT_FALSE(Exists("many/t.fre"));

  // Only process 0 writes; its failure ends the others with a failure too.
  std::filesystem::remove_all(dir_ / "many");
  std::filesystem::create_directories(dir_ / "many/t.fre");
  Write("many/t.data", MakeData());
  const auto write = RunSplit(dir_ / "many", MpiRun(2) + " t 6 1 0.02 0 1 0 4");
  ExpectFailedOnce(write, "Cannot write the class-frequency file t.fre!\n");
  EXPECT_FALSE(Exists("many/t.wts"));
}

// Fields without a number are counted over every process's rows: with
// bunches of 4 and no neighbours, lines 4 and 7 are process 1's alone and
// line 6 is process 0's; the one warning (of process 0) is corvane's.
TEST_F(MpiRunTest, FieldsThatAreNotNumbersAreCountedOverAllProcesses) {
  std::string data = MakeData();
  const auto blank_field = [&data](int line, int field, const std::string& text) {
    std::size_t at = 0;
    for (int i = 1; i < line; ++i) at = data.find('\n', at) + 1;
    for (int i = 1; i < field; ++i) at = data.find(',', at) + 1;
    data.replace(at, data.find(',', at) - at, text);
  };
  blank_field(4, 1, "abc");
  blank_field(6, 3, "x");
  blank_field(7, 2, "-");
  WriteBoth("t.data", data);
  const auto one = RunSplit(dir_ / "one", kCorvane + " t 6 2 0.02 0 1 0 4");
  const auto many = RunSplit(dir_ / "many", MpiRun(2) + " t 6 2 0.02 0 1 0 4");
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(many.status, 0);
  const std::string warning = "warning: t.data: 3 fields are not numbers and read as 0; the first at line 4, field 1\n";
  EXPECT_EQ(one.err.substr(0, warning.size()), warning);
  EXPECT_NE(many.err.find(warning), std::string::npos) << many.err;
  EXPECT_EQ(many.err.find(warning), many.err.rfind(warning)) << many.err;
}

TEST_F(MpiRunTest, CommandLineConventions) {
  const auto help = RunSplit(dir_, std::string(CORVANE_MPI_PATH) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: mpirun -np K corvane-mpi"), std::string::npos) << help.out;
  const auto version = RunSplit(dir_, std::string(CORVANE_MPI_PATH) + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("corvane-mpi ", 0), 0u) << version.out;
  // Among corvane's options too, as corvane answers it.
  const auto among = RunSplit(dir_, std::string(CORVANE_MPI_PATH) + " --seed 3 --version");
  EXPECT_EQ(among.status, 0) << among.err;
  EXPECT_EQ(among.out, version.out);
  const auto usage = RunSplit(dir_, std::string(CORVANE_MPI_PATH) + " t 1 2");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_NE(usage.err.find("corvane-mpi: needs the eight arguments"), std::string::npos) << usage.err;
  // corvane's options, listed by --help and refused as corvane refuses them.
  EXPECT_NE(help.out.find("--hidden-type TYPE"), std::string::npos) << help.out;
  const auto refused = RunSplit(dir_, MpiRun(2) + " --hidden-type softmax t 1 2 0.1 0 1 0 4");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("corvane-mpi: --hidden-type takes sigmoid, tanh or relu, not \"softmax\"\n"),
            std::string::npos)
      << refused.err;
  const auto options_only = RunSplit(dir_, std::string(CORVANE_MPI_PATH) + " --seed 3 t 1 2");
  EXPECT_EQ(options_only.status, 2);
  EXPECT_NE(options_only.err.find("corvane-mpi: needs the eight arguments"), std::string::npos) << options_only.err;
}

// Each process reads its own copy of the data file: copies that differ in
// any way stop both processes before anything is allocated or trained, with
// one line naming the process whose copy differs and how.
TEST_F(MpiRunTest, CopiesOfTheDataThatDifferStopEveryProcess) {
  const std::string data = MakeData();
  std::string other_values = data;
  other_values[2] = other_values[2] == '1' ? '2' : '1';
  std::string class_nine = data;
  class_nine.replace(class_nine.find('\n') - 1, 1, "9");
  std::string extra_feature;
  for (std::size_t at = 0, end; (end = data.find('\n', at)) != std::string::npos; at = end + 1) {
    extra_feature += "0.5," + data.substr(at, end - at + 1);
  }
  const struct {
    std::string copy;
    std::string difference;
  } cases[] = {
      {data.substr(0, data.rfind('\n', data.size() - 2) + 1), "202 rows, not 203"},
      {extra_feature, "7 features, not 6"},
      {other_values, "other values in as many bytes"},
      {class_nine, "other values in as many bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.difference);
    for (const char* sub : {"a", "b"}) {
      std::filesystem::remove_all(dir_ / sub);
      std::filesystem::create_directories(dir_ / sub);
    }
    Write("a/t.data", data);
    Write("b/t.data", c.copy);
    const auto r = RunSplit(dir_, MpiRunInFolders((dir_ / "a").string(), (dir_ / "b").string(),
                                                  "t 6 2 0.02 0 1 1 4"));
    EXPECT_NE(r.status, 0);
    const std::string prefix = RankPrefix(0);
    EXPECT_EQ(r.out, "The copies of t.data differ from the one of " + prefix.substr(0, prefix.size() - 2) + " (" +
                         RankPrefix(1) + c.difference + ")\n")
        << r.err;
    for (const char* file : {"a/t.wts", "a/t.fre", "b/t.wts", "b/t.fre"}) EXPECT_FALSE(Exists(file)) << file;
  }
}

// A refusal that only another process met (here its own weights file) is
// shown once, by process 0, starting with that process's rank and host.
TEST_F(MpiRunTest, AFailureOnlyAnotherProcessMetSaysWhere) {
  for (const char* sub : {"a", "b"}) std::filesystem::create_directories(dir_ / sub);
  Write("a/t.data", MakeData());
  Write("b/t.data", MakeData());
  Write("b/t.wts", "6\n4\n");
  const auto r = RunSplit(dir_, MpiRunInFolders((dir_ / "a").string(), (dir_ / "b").string(), "t 6 2 0.02 0 1 1 4"));
  EXPECT_NE(r.status, 0);
  const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
  EXPECT_EQ(last.rfind(RankPrefix(1), 0), 0u) << r.out << r.err;
  EXPECT_NE(last.find("t.wts"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists("a/t.wts"));
}

// A process that stops answering (SIGSTOP) holds the other in its next
// collective operation: after CORVANE_MPI_TIMEOUT seconds that one names the
// wait and ends the whole job, the stopped process too.
TEST_F(MpiRunTest, TheWatchdogEndsAJobWhoseProcessStopped) {
  std::string data;
  for (int copy = 0; copy < 20; ++copy) data += MakeData();
  Write("many/t.data", data);
  const std::string marker = "watchdog-" + std::to_string(getpid());
  Write("many/" + marker + ".data", data);
  // The processes of the job alone, not mpirun nor the shell, whose command
  // lines name the stem too.
  const std::string processes = "'^[^ ]*corvane-mpi " + marker + " '";
  const auto start = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    // Stop process 1 once it is past the start (its output then goes to a
    // memory file): from there on every wait of process 0 is watched.
    const std::string stop = "for p in $(pgrep -f " + processes + "); do "
                             "readlink /proc/$p/fd/1 | grep -q corvane-mpi-output && kill -STOP $p && exit 0; "
                             "done; exit 1";
    for (int tries = 0; tries < 600; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (std::system(stop.c_str()) == 0) return;
    }
  });
  const auto r = RunSplit(dir_ / "many", "CORVANE_MPI_TIMEOUT=3 " + MpiRun(2) + " " + marker + " 64 1000 0.001 0 1 1 8");
  stopper.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(r.status, 0);
  EXPECT_LT(seconds, 60.0);
  EXPECT_NE(r.err.find("waited more than 3 s for "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; ending the job"), std::string::npos) << r.err;
  EXPECT_NE(std::system(("pgrep -f " + processes + " >/dev/null").c_str()), 0) << "a process was left";
  std::system(("pkill -KILL -f " + processes).c_str());
  const auto refused = RunSplit(dir_, "CORVANE_MPI_TIMEOUT=soon " + MpiRun(2) + " t 6 2 0.02 0 1 1 4");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("CORVANE_MPI_TIMEOUT must be a whole number of seconds"), std::string::npos)
      << refused.err;
}

}  // namespace
