// The options the encoder program takes, checked before anything starts, and its usage text.
//
// An option word is -name or /name (CArgList). Every option is known here; a word that is no
// option, an option the program does not take, or one that lacks its value stops the start.
// Values are the word after the option; a word that begins with '-' and a character other than a
// digit is the next option, never a value. An option whose value stands in brackets in the usage
// may be given without it, as the last word (its default then applies); a numeric value is a
// whole number (decimal, 0x hexadecimal or leading 0 octal) within int.
#pragma once

#include <string>

enum class CommandLineVerdict {
  kRun,   // the words are sound: start
  kHelp,  // -h or --help among them: print the usage and end
  kWrong  // problem() names the first wrong word
};

struct CommandLineCheck {
  CommandLineVerdict verdict = CommandLineVerdict::kRun;
  std::string problem;
};

// Checks words 1 to count - 1 (word 0 is the program's path).
CommandLineCheck CheckCommandLine(int count, const char* const* words);

// Every option, one line each with what it does, after a line of how to call the program.
std::string CommandLineUsage();
