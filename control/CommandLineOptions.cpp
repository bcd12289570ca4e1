/*
 * Checks the program's words against one table of options and renders the same table as the usage
 * text. CheckCommandLine walks the words, lets CheckOption judge each option and step over its
 * value, and keeps the first problem while it goes on looking for a help request. Nothing is
 * stored or applied here; the outcome is a verdict and a message. A row added to the table is
 * accepted and documented at once, but has an effect only where some reader asks for that option.
 */
#include "control/CommandLineOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Settles three things about an option: whether a word must follow, whether that word may be
// missing at the end of the line, and whether it must parse as a whole number.
enum class Value {
  kNone,      // a switch
  kText,      // a word that must follow
  kNumber,    // a whole number that must follow
  kOptional,  // a word that may be left out as the last word
  // As kOptional, but a value that is given must pass IsWholeNumber.
  kOptionalNumber
};

struct ProgramOption {
  const char* name;  // without its '-'
  Value value;
  // Placeholder for the value in the usage and in the message about a missing value; empty for
  // switches.
  const char* valueName;
  const char* meaning;
};

// In the order of the usage text. The readers of these options: main (xml, logfile, avcheck, ttl
// and v), ApplyCommandLine (the stream overrides, psnr, proc), the control socket (nophp, recv,
// test) and the previews (grab, grabstart, grabnum).
constexpr ProgramOption kOptions[] = {
    {"v", Value::kNone, "", "print the build name and version and end (only as the one word)"},
    {"xml", Value::kOptional, "FILE",
     "settings file, shell variables expanded (default /var/lib/velmor/settings.xml; alone: settings.xml)"},
    {"logfile", Value::kOptional, "FILE", "log file, emptied at start (alone: logfile.txt; default: the key LogFile)"},
    {"ttl", Value::kNumber, "N", "main-loop passes of 100 ms, then an orderly end (0: until stopped; below 0: none)"},
    {"avcheck", Value::kOptionalNumber, "N", "audio/video offset test of the captured stream (alone: -1)"},
    {"dip", Value::kText, "ADDRESS", "decoder address (stored as DecoderIP)"},
    {"port", Value::kNumber, "N", "decoder UDP port, clamped to 1..65535 (stored as udp_port)"},
    {"multiplex", Value::kNumber, "N", "plain sockets: 0 broadcast, 1 multiplex, 2 single (stored as Multiplex)"},
    {"bitrate", Value::kNumber, "KBPS", "target bitrate until the first chain build reads the key TargetBitrate"},
    {"delay", Value::kText, "SECONDS", "codec buffer length (stored as BufferSuze)"},
    {"drm", Value::kText, "TEXT", "network name in the metadata packet (stored as Meta_Network1)"},
    {"reporter", Value::kText, "TEXT", "reporter in the metadata packet (stored as Meta_Reporter)"},
    {"zarp", Value::kNone, "", "send over Zarp, the multi-path transport (UseMPUDP 1)"},
    {"upd", Value::kNone, "", "send over plain sockets (UseMPUDP 0; after -zarp, it wins)"},
    {"zarpm", Value::kOptionalNumber, "N", "Zarp with manual settings N (alone: 1; ManualZarp, and UseMPUDP 1)"},
    {"ack", Value::kNumber, "MS", "Zarp acknowledgement time-out (stored as MPUDP_ACK_TO)"},
    {"cwndmin", Value::kNumber, "N", "smallest Zarp congestion window (stored as MPUDP_CWND_MIN)"},
    {"cwndmax", Value::kNumber, "N", "largest Zarp congestion window (stored as MPUDP_CWND_MAX)"},
    {"rttx", Value::kNumber, "N", "Zarp jitter round-trip factor (stored as JITTER_RTT_X)"},
    {"j2", Value::kNumber, "PERCENT", "Zarp jitter percentage (stored as JITTER2_PERCENT)"},
    {"int0", Value::kText, "NAME", "network interface of plain socket 0 (stored as int0)"},
    {"int1", Value::kText, "NAME", "network interface of plain socket 1 (stored as int1)"},
    {"int2", Value::kText, "NAME", "network interface of plain socket 2 (stored as int2)"},
    {"int3", Value::kText, "NAME", "network interface of plain socket 3 (stored as int3)"},
    {"int4", Value::kText, "NAME", "network interface of plain socket 4 (stored as int4)"},
    {"int5", Value::kText, "NAME", "network interface of plain socket 5 (stored as int5)"},
    {"int6", Value::kText, "NAME", "network interface of plain socket 6 (stored as int6)"},
    {"intskip", Value::kText, "NAME", "network interface the interface scan leaves out (stored as intskip)"},
    {"intskip1", Value::kText, "NAME", "another interface the scan leaves out (stored as intskip1)"},
    {"intskip2", Value::kText, "NAME", "another interface the scan leaves out (stored as intskip2)"},
    {"intskip3", Value::kText, "NAME", "another interface the scan leaves out (stored as intskip3)"},
    {"intskip4", Value::kText, "NAME", "another interface the scan leaves out (stored as intskip4)"},
    {"psnr", Value::kNone, "", "measure each coded picture's PSNR against the captured one"},
    {"proc", Value::kOptional, "FILE", "write the video encoder's timing lines to FILE (alone: default.txt)"},
    {"nophp", Value::kNone, "", "start no control socket"},
    {"recv", Value::kNone, "", "start no control socket (as -nophp)"},
    {"test", Value::kNone, "", "start no control socket (as -nophp)"},
    {"grab", Value::kText, "PREFIX", "store preview grabs of an RGB 4:4:4 stream as TIFF files PREFIX000.tif, ..."},
    {"grabstart", Value::kNumber, "N", "grab pictures skipped first (default 0)"},
    {"grabnum", Value::kNumber, "N", "grab pictures stored (default 1)"},
};

// Tested before the table is consulted, since neither spelling has a row there; /h is therefore an
// unknown option.
bool IsHelp(const char* word) { return strcmp(word, "-h") == 0 || strcmp(word, "--help") == 0; }

// A lone "-" or "/" names no option and is reported as an unexpected word.
bool IsOptionWord(const char* word) { return (word[0] == '-' || word[0] == '/') && word[1] != '\0'; }

// After an option, a word like this is the next option rather than its value (-5 is a value).
bool EndsValue(const char* word) {
  // A leading "/" does not end a value, so an absolute path can follow -xml. The cast keeps
  // isdigit defined for negative char values.
  return word[0] == '-' && word[1] != '\0' && !isdigit(static_cast<unsigned char>(word[1]));
}

// The match is exact and case-sensitive: "Port" does not find "port". The result points into the
// constant table, or is null.
const ProgramOption* FindOption(const char* name) {
  for (const ProgramOption& option : kOptions) {
    if (strcmp(option.name, name) == 0) return &option;
  }
  return nullptr;
}

bool IsWholeNumber(const char* word) {
  char* end = nullptr;
  // strtol reports overflow through errno and does not reset it on success, so an old error left
  // here would reject a good number.
  errno = 0;
  const long value = strtol(word, &end, 0);
  // Refuses a word without digits, trailing characters and anything outside int. "0x10" passes as
  // 16 and "010" as 8, but "08" fails because octal parsing stops at the 8, and "3000000000" is
  // too large.
  return end != word && *end == '\0' && errno == 0 && value >= INT_MIN && value <= INT_MAX;
}

bool TakesValue(Value value) { return value != Value::kNone; }
bool ValueOptional(Value value) { return value == Value::kOptional || value == Value::kOptionalNumber; }
bool ValueNumeric(Value value) { return value == Value::kNumber || value == Value::kOptionalNumber; }

// The problem of the option at words[*at] and its value (which *at then passes), or "".
std::string CheckOption(int count, const char* const* words, int* at) {
  const char* word = words[*at];
  if (!IsOptionWord(word)) return "unexpected word \"" + std::string(word) + "\" (options begin with '-')";
  const ProgramOption* option = FindOption(word + 1);
  if (!option) return "unknown option " + std::string(word);
  if (!TakesValue(option->value)) return "";
  const bool last = *at + 1 >= count;
  if (last || EndsValue(words[*at + 1])) {
    // Only the end of the line excuses a missing value: "-logfile" passes as the last word, while
    // "-logfile -zarp" is refused.
    if (last && ValueOptional(option->value)) return "";
    return "option " + std::string(word) + " needs its value " + option->valueName +
           (ValueOptional(option->value) ? " (or stands last, alone)" : "");
  }
  // Moves the caller's index onto the value, so that its loop goes on with the next option. For
  // "-port 5000 -zarp" starting at 1, the index becomes 2 and the loop continues at 3.
  const char* value = words[++*at];
  if (ValueNumeric(option->value) && !IsWholeNumber(value)) {
    return "option " + std::string(word) + " needs a whole number, not \"" + value + "\"";
  }
  return "";
}

}  // namespace

CommandLineCheck CheckCommandLine(int count, const char* const* words) {
  CommandLineCheck check;
  for (int at = 1; at < count; ++at) {
    // A help word is not lost as the value of an option before it: EndsValue stops there, and the
    // loop reaches the word next.
    if (IsHelp(words[at])) {
      check.verdict = CommandLineVerdict::kHelp;
      // An earlier wrong word may have left its message here.
      check.problem.clear();
      return check;
    }
    if (check.verdict == CommandLineVerdict::kWrong) continue;  // a help request further on still wins
    std::string problem = CheckOption(count, words, &at);
    if (!problem.empty()) {
      check.verdict = CommandLineVerdict::kWrong;
      check.problem = std::move(problem);
    }
  }
  return check;
}

std::string CommandLineUsage() {
  std::string usage =
      "Usage: encoder [OPTION]...\n"
      "Runs the encoder service until a signal, a quit request or the -ttl count ends it.\n"
      "A value in brackets may be left out when its option is the last word.\n"
      "  -h, --help           print this usage and end\n";
  for (const ProgramOption& option : kOptions) {
    std::string words = std::string("-") + option.name;
    if (ValueOptional(option.value)) {
      words += std::string(" [") + option.valueName + "]";
    } else if (TakesValue(option.value)) {
      words += std::string(" ") + option.valueName;
    }
    // Pads to 19 characters without cutting longer words. With two blanks on either side the
    // meaning starts after 23 characters, as in the fixed -h line above.
    words.resize(std::max<size_t>(words.size(), 19), ' ');
    usage += "  " + words + "  " + option.meaning + "\n";
  }
  return usage;
}
