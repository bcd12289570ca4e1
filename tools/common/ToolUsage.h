// The usage text of the tool programs, asked for and printed the same way by each of them. A help
// request ("-h" or "--help" among the words) prints the usage on standard output and ends the program
// with status 0 before it reads, writes or starts anything; a command line the program does not
// take prints the usage on standard error and ends it with status 2.
//
//   int main(int argc, char** argv) {
//     if (ToolAsksForUsage(argc, argv)) return ToolPrintUsage(kUsage);
//     ...
//     if (!parsed) return ToolUsageError(kUsage);
#pragma once

// True when a word of the command line is "-h" or "--help".
bool ToolAsksForUsage(int argc, const char* const* argv);
// Prints the usage on standard output; returns 0, the status a help request ends with.
int ToolPrintUsage(const char* usage);
// Replaces each "-h" of the command line with "--help", for programs whose option parser knows
// only the long spelling (Google Test's and Google Benchmark's).
void ToolSpellHelpLong(int argc, char** argv);
// Prints "<program>: <reason>" when a reason is given, then the usage, on standard error;
// returns 2, the status of a command line the program does not take.
int ToolUsageError(const char* usage, const char* program = nullptr, const char* reason = nullptr);
