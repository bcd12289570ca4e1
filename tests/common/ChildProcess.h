// Runs code in a forked child and reports how the child ended, for paths that end the process
// (emergency exits, fatal checks) or need other credentials (an unprivileged user).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct ChildResult {
  bool exited = false;  // ended through exit; else killed by a signal
  int status = -1;      // exit status (low 8 bits) when exited
  int signal = 0;       // the signal when killed
  std::string output;   // what the child wrote to standard output and standard error
};

// Forks, runs the body in the child (which exits 0 when the body returns) and waits.
ChildResult RunInChild(const std::function<void()>& body);
// The same, but first runs meanwhile in the parent with the child's process id, to signal or
// kill the child at a moment of the test's choosing; then waits. The child's output is collected
// after meanwhile returns, so a child that writes much blocks until then.
ChildResult RunInChildMeanwhile(const std::function<void()>& body,
                                const std::function<void(pid_t child)>& meanwhile);

// Drops the calling process to the unprivileged user "nobody" (uid and gid 65534); false when
// that failed. Use inside RunInChild.
bool DropToUnprivilegedUser();

// In a forked child: replaces the process with the program (word 0 its path); 127 when that fails.
[[noreturn]] void ExecProgram(const std::vector<std::string>& arguments);

// Runs a program with its arguments in the given working folder and waits for it.
ChildResult RunProgram(const std::string& workingFolder, const std::vector<std::string>& arguments);
