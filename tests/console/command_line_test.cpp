// The one option parser: every rule every program gets from it, on a small
// table of one option of each kind.

#include "console/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/option_values.h"

namespace {

struct Record {
  std::string File;
  bool Flag = false;
  std::int32_t Count = -1;
  float Ratio = -1.0f;
  char Kind = '?';
};

OptionTable TableFor(Record& r, OptionPlacement placement, bool points_to_help = false) {
  return {{{"file", "FILE", NameInto(r.File), "a file"},
           {"flag", nullptr, FlagInto(r.Flag), "a flag"},
           {"count", "N", WholeNumberInto(r.Count, 0, 10), "a count"},
           {"ratio", "R", NumberInto(r.Ratio, {0.0f, true, 1.0f, false}), "a ratio"},
           {"kind", "K", ChoiceInto(r.Kind, {{"a", 'a'}, {"b", 'b'}, {"c", 'c'}}), "a kind"}},
          placement, 12, points_to_help};
}

struct Parsed {
  ParsedOptions Options;
  Record Values;
};

Parsed Parse(const std::vector<const char*>& args, OptionPlacement placement = OptionPlacement::kAnywhere,
             bool points_to_help = false) {
  std::vector<const char*> argv{"program"};
  argv.insert(argv.end(), args.begin(), args.end());
  Parsed p;
  p.Options = ParseOptions(TableFor(p.Values, placement, points_to_help), static_cast<int>(argv.size()), argv.data());
  return p;
}

TEST(ParseOptions, RefusesWithOneLineNamingTheOption) {
  const struct {
    std::vector<const char*> args;
    const char* reason;
  } cases[] = {
      {{"--nope"}, "unknown option --nope"},
      {{"--nope=3"}, "unknown option --nope"},
      {{"-x", "a"}, "unknown option -x"},
      {{"--file", "a", "--file=b"}, "--file is given twice"},
      {{"--flag", "--flag"}, "--flag is given twice"},
      {{"--help", "--help"}, "--help is given twice"},
      {{"--flag=1"}, "--flag takes no value"},
      {{"--version="}, "--version takes no value"},
      {{"--file"}, "--file needs a value"},
      {{"--file="}, "--file needs a file name, not an empty one"},
      {{"--file", ""}, "--file needs a file name, not an empty one"},
      {{"--kind", "d"}, "--kind takes a, b or c, not \"d\""},
      // A refusal anywhere wins over --help and --version.
      {{"--help", "--nope"}, "unknown option --nope"},
      {{"--version", "--count", "x"}, "--count takes a whole number from 0 to 10, not \"x\""},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.Options.Outcome, OptionsOutcome::kRefused) << c.reason;
    EXPECT_EQ(p.Options.Reason, c.reason);
  }
  EXPECT_EQ(Parse({"--nope"}, OptionPlacement::kAnywhere, true).Options.Reason, "unknown option --nope (see --help)");
}

// The whole text of a number is the number: no blank on either side, no
// sign or fraction in a whole number; a real is held as the float it is
// kept in.
TEST(ParseOptions, NumbersAreTheirWholeText) {
  const struct {
    const char* option;
    const char* value;
    bool taken;
  } cases[] = {
      {"--count", "10", true},  {"--count", "0", true},     {"--count", "11", false}, {"--count", "+3", false},
      {"--count", "-0", false}, {"--count", " 3", false},   {"--count", "3 ", false}, {"--count", "3.0", false},
      {"--count", "", false},   {"--count", "99999999999999999999", false},
      {"--ratio", "0.5", true}, {"--ratio", "0", true},     {"--ratio", "1e-1", true}, {"--ratio", " 0.5", false},
      {"--ratio", "0.5 ", false}, {"--ratio", "\t0.5", false}, {"--ratio", "1", false},
      {"--ratio", "0.99999999", false}, {"--ratio", "-0.1", false}, {"--ratio", "nan", false},
      {"--ratio", "1e999", false}, {"--ratio", "0.5x", false}, {"--ratio", "", false},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse({c.option, c.value});
    EXPECT_EQ(p.Options.Outcome, c.taken ? OptionsOutcome::kRun : OptionsOutcome::kRefused)
        << c.option << " \"" << c.value << "\": " << p.Options.Reason;
    if (c.taken) continue;
    const bool whole = std::string(c.option) == "--count";
    const std::string words = std::string(c.option) + (whole ? " takes a whole number from 0 to 10"
                                                             : " takes a number of at least 0 and below 1");
    EXPECT_EQ(p.Options.Reason, words + ", not \"" + c.value + "\"");
  }
  const Parsed p = Parse({"--ratio=0.25", "--count=7"});
  EXPECT_EQ(p.Values.Ratio, 0.25f);
  EXPECT_EQ(p.Values.Count, 7);
}

TEST(ParseOptions, ValuesArgumentsAndTheDoubleDash) {
  const struct {
    std::vector<const char*> args;
    OptionPlacement placement;
    std::vector<std::string> arguments;
    int first;
    const char* file;
    bool flag;
  } cases[] = {
      {{"--file", "x", "a"}, OptionPlacement::kAnywhere, {"a"}, 3, "x", false},
      {{"--file=x", "a"}, OptionPlacement::kAnywhere, {"a"}, 2, "x", false},
      {{"--file=a=b"}, OptionPlacement::kAnywhere, {}, 2, "a=b", false},
      // A value is the next word, whatever it looks like.
      {{"--file", "--flag"}, OptionPlacement::kAnywhere, {}, 3, "--flag", false},
      {{"a", "--flag", "-", "b"}, OptionPlacement::kAnywhere, {"a", "-", "b"}, 1, "", true},
      {{"--", "--flag", "--"}, OptionPlacement::kAnywhere, {"--flag", "--"}, 2, "", false},
      {{"a", "--", "--flag"}, OptionPlacement::kAnywhere, {"a", "--flag"}, 1, "", false},
      // Before the arguments, the first argument ends the options.
      {{"--flag", "a", "--file", "x"}, OptionPlacement::kBeforeArguments, {"a", "--file", "x"}, 2, "", true},
      {{"-5", "--flag"}, OptionPlacement::kBeforeArguments, {"-5", "--flag"}, 1, "", false},
      {{"--flag", "--", "--file"}, OptionPlacement::kBeforeArguments, {"--file"}, 3, "", true},
      {{"--flag"}, OptionPlacement::kBeforeArguments, {}, 2, "", true},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args, c.placement);
    ASSERT_EQ(p.Options.Outcome, OptionsOutcome::kRun) << p.Options.Reason;
    EXPECT_EQ(p.Options.Arguments, c.arguments) << c.args[0];
    EXPECT_EQ(p.Options.FirstPositional, c.first) << c.args[0];
    EXPECT_EQ(p.Values.File, c.file) << c.args[0];
    EXPECT_EQ(p.Values.Flag, c.flag) << c.args[0];
  }
}

TEST(ParseOptions, HelpWinsOverVersionAndBothOverARun) {
  const struct {
    std::vector<const char*> args;
    OptionsOutcome outcome;
  } cases[] = {
      {{"--help"}, OptionsOutcome::kHelp},
      {{"--version", "a", "b"}, OptionsOutcome::kVersion},
      {{"--version", "--help"}, OptionsOutcome::kHelp},
      {{"--flag", "--version"}, OptionsOutcome::kVersion},
      {{"--", "--help"}, OptionsOutcome::kRun},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.Options.Outcome, c.outcome) << c.args.back();
    EXPECT_EQ(OptionsStatus(p.Options), 0);
  }
  EXPECT_EQ(OptionsStatus(Parse({"--nope"}).Options), 2);
}

// Each option's head, then its lines from the table's column; a head as
// wide as the column gets one blank.
TEST(OptionHelp, LinesStartAtTheTablesColumn) {
  Record r;
  OptionTable table = TableFor(r, OptionPlacement::kAnywhere);
  table.Options = {{"file", "FILE", NameInto(r.File), "first line\nsecond line"},
                   {"longer-name", "VALUE", NameInto(r.File), "one line"}};
  EXPECT_EQ(OptionHelp(table),
            "  --file FILE first line\n"
            "            second line\n"
            "  --longer-name VALUE one line\n"
            "  --help    print this text and exit\n"
            "  --version print the version and exit\n");
}

}  // namespace
