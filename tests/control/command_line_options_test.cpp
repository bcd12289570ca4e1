// The encoder's command-line check and usage, against the options the program's readers take.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "control/CommandLineOptions.h"

namespace {

// The program name goes in first, as argv[0] would, so the first of the words is the first one
// checked. The pointers borrow from words, which lives until the function returns, so they stay
// valid for the whole check.
CommandLineCheck CheckWords(std::vector<std::string> words) {
  std::vector<const char*> pointers = {"encoder"};
  for (const std::string& word : words) pointers.push_back(word.c_str());
  return CheckCommandLine(int(pointers.size()), pointers.data());
}

TEST(CommandLineOptions, WordsAreCheckedAgainstTheOptionsAndTheirValues) {
  struct Case {
    std::vector<std::string> words;
    CommandLineVerdict verdict;
    const char* problem;
  };
  const CommandLineVerdict kRun = CommandLineVerdict::kRun;
  const CommandLineVerdict kHelp = CommandLineVerdict::kHelp;
  const CommandLineVerdict kWrong = CommandLineVerdict::kWrong;
  // The word after an option is not always its value: -ttl takes -1, while in -dip -port 5 the
  // second word counts as the next option and -dip lacks its value. A help request wins even where
  // a value is due (-xml -h) or after an unknown option. A '/' also opens an option, which is why
  // a bare path is reported as an unknown option and not as an unexpected word.
  const Case cases[] = {
      {{}, kRun, ""},
      {{"-xml", "/var/x.xml", "-logfile", "log.txt", "-ttl", "0x10"}, kRun, ""},
      {{"-v", "-xml", "s.xml"}, kRun, ""},
      {{"/ttl", "3", "/nophp"}, kRun, ""},
      {{"-ttl", "-1", "-zarp", "-dip", "bad.invalid"}, kRun, ""},
      {{"-xml", "settings.xml", "-ttl", "1", "-logfile"}, kRun, "alone as the last word"},
      {{"-avcheck"}, kRun, ""},
      {{"-zarpm"}, kRun, ""},
      {{"-zarpm", "3", "-proc", "t.txt"}, kRun, ""},
      {{"-h"}, kHelp, ""},
      {{"--help"}, kHelp, ""},
      {{"--frobnicate", "7", "-h"}, kHelp, "a help request wins"},
      {{"-xml", "-h"}, kHelp, ""},
      {{"--frobnicate", "7"}, kWrong, "unknown option --frobnicate"},
      {{"-help"}, kWrong, "unknown option -help"},
      {{"/var/x.xml"}, kWrong, "unknown option /var/x.xml"},
      {{"notes.txt"}, kWrong, "unexpected word \"notes.txt\" (options begin with '-')"},
      {{"-zarp", "5"}, kWrong, "unexpected word \"5\" (options begin with '-')"},
      {{"-ttl"}, kWrong, "option -ttl needs its value N"},
      {{"-dip", "-port", "5"}, kWrong, "option -dip needs its value ADDRESS"},
      {{"-xml", "-ttl", "1"}, kWrong, "option -xml needs its value FILE (or stands last, alone)"},
      {{"-grab"}, kWrong, "option -grab needs its value PREFIX"},
      {{"-ttl", "abc"}, kWrong, "option -ttl needs a whole number, not \"abc\""},
      {{"-port", "12abc"}, kWrong, "option -port needs a whole number, not \"12abc\""},
      {{"-bitrate", "99999999999"}, kWrong, "option -bitrate needs a whole number, not \"99999999999\""},
      {{"-zarpm", "x"}, kWrong, "option -zarpm needs a whole number, not \"x\""},
      {{"-ttl", "1", "-ttl"}, kWrong, "option -ttl needs its value N"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += word + " ";
    SCOPED_TRACE(line);
    const CommandLineCheck check = CheckWords(c.words);
    EXPECT_EQ(int(check.verdict), int(c.verdict));
    // The problem text is compared for wrong lines only, so the text in the kRun and kHelp rows is
    // a note for the reader and is not checked.
    if (c.verdict == kWrong) {
      EXPECT_EQ(check.problem, c.problem);
    }
  }
}

// The options the program's readers take, as the start-up, the overrides, the control socket and
// the previews name them: each is taken with a value of its kind and has its own usage line.
TEST(CommandLineOptions, EveryOptionOfTheProgramIsTakenAndHasAUsageLine) {
  struct Option {
    const char* name;
    const char* value;  // "" for a switch
  };
  // An option that has a usage line but no row here breaks the line count below; a row without a
  // usage line breaks its found count.
  const Option options[] = {
      {"v", ""},          {"xml", "s.xml"},     {"logfile", "l.txt"}, {"avcheck", "2"},   {"ttl", "3"},
      {"multiplex", "1"}, {"dip", "10.0.0.1"},  {"port", "1770"},     {"bitrate", "800"}, {"delay", "2.5"},
      {"drm", "net"},     {"reporter", "me"},   {"zarp", ""},         {"upd", ""},        {"zarpm", "1"},
      {"ack", "200"},     {"cwndmin", "5"},     {"cwndmax", "75"},    {"rttx", "2"},      {"j2", "40"},
      {"int0", "eth0"},   {"int1", "eth1"},     {"int2", "eth2"},     {"int3", "eth3"},   {"int4", "eth4"},
      {"int5", "eth5"},   {"int6", "eth6"},     {"intskip", "lo"},    {"intskip1", "lo"}, {"intskip2", "lo"},
      {"intskip3", "lo"}, {"intskip4", "lo"},   {"psnr", ""},         {"proc", "t.txt"},  {"nophp", ""},
      {"recv", ""},       {"test", ""},         {"grab", "/tmp/g_"},  {"grabstart", "2"}, {"grabnum", "3"},
  };
  const std::string usage = CommandLineUsage();
  std::vector<std::string> lines;
  std::istringstream text(usage);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // Four lines belong to no row, the heading and the help line among them, so the 40 rows ask for
  // 44 lines. The assertion ends the test on a mismatch because lines[0] and lines[3] are read
  // next and could lie past the end of a shorter text.
  ASSERT_EQ(lines.size(), 4 + std::size(options)) << usage;
  EXPECT_EQ(lines[0], "Usage: encoder [OPTION]...");
  EXPECT_EQ(lines[3].substr(0, 14), "  -h, --help  ");
  for (const Option& option : options) {
    SCOPED_TRACE(option.name);
    std::vector<std::string> words = {std::string("-") + option.name};
    // A switch is passed alone, since a word after it would be refused as unexpected, as "-zarp 5"
    // is in the test above.
    if (*option.value) words.push_back(option.value);
    EXPECT_EQ(int(CheckWords(words).verdict), int(CommandLineVerdict::kRun));
    // The space after the name keeps longer options out: without it -zarp would also match the
    // line of -zarpm, and -intskip the lines of -intskip1 to -intskip4.
    const std::string start = "  -" + std::string(option.name) + " ";
    int found = 0;
    for (const std::string& line : lines) {
      if (line.compare(0, start.size(), start) != 0) continue;
      ++found;
      // The line says what the option does, after its words.
      EXPECT_GT(line.size(), 40u) << line;
    }
    EXPECT_EQ(found, 1);
  }
}

}  // namespace
