// Runs code in a forked child and reports how the child ended, for paths that end the process
// (emergency exits, fatal checks) or need other credentials (an unprivileged user), and starts
// other programs.
//
// A child forked from a process with threads inherits every lock as it was at the fork, and the
// sanitizers' allocator takes no care of that: a lock another thread held stays locked in the
// child, whose next allocation then waits forever. A program is therefore prepared in the parent
// (ProgramWords) and the child only executes it; a body given to RunInChild allocates safely only
// when the forking process runs no other thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

struct ChildResult {
  bool exited = false;    // ended through exit; else killed by a signal
  int status = -1;        // exit status (low 8 bits) when exited
  int signal = 0;         // the signal when killed
  bool timedOut = false;  // killed for outliving its time limit (the output then says so)
  std::string output;     // what the child wrote to standard output and standard error
};

// A program's words and environment, laid out before a fork so that Exec allocates nothing.
class ProgramWords {
 public:
  ProgramWords(std::vector<std::string> words);  // word 0 is the program's path
  ProgramWords(std::initializer_list<std::string> words) : ProgramWords(std::vector<std::string>(words)) {}

  // Changes to the environment the program starts with: this process's environment as it is at
  // the first change, changed. Without changes the program gets the environment at its start.
  ProgramWords& SetEnvironment(const std::string& name, const std::string& value);
  ProgramWords& UnsetEnvironment(const std::string& name);

  const std::vector<std::string>& Words() const { return words_; }
  // In a forked child: replaces the process with the program; exits 127 when that fails.
  [[noreturn]] void Exec() const;

 private:
  void Lay();

  std::vector<std::string> words_;
  bool environmentChanged_ = false;
  std::vector<std::string> environment_;  // "name=value", the whole environment once changed
  std::vector<char*> wordPointers_;
  std::vector<char*> environmentPointers_;
};

// How long a child may run before it is killed and its threads' waits are reported: longer than
// any test's child needs, shorter than the test program's own time limit, so that a child that
// hangs fails its test with what it printed instead of stalling the run.
constexpr std::chrono::seconds kChildTimeLimit{300};

// Forks, runs the body in the child (which exits 0 when the body returns) and waits.
ChildResult RunInChild(const std::function<void()>& body);
// The same, but first runs meanwhile in the parent with the child's process id, to signal or
// kill the child at a moment of the test's choosing; then waits. The child's output is collected
// after meanwhile returns, so a child that writes much blocks until then. The time limit counts
// from then.
ChildResult RunInChildMeanwhile(const std::function<void()>& body,
                                const std::function<void(pid_t child)>& meanwhile,
                                std::chrono::milliseconds timeLimit = kChildTimeLimit);

// Drops the calling process to the unprivileged user "nobody" (uid and gid 65534); false when
// that failed. Use inside RunInChild.
bool DropToUnprivilegedUser();

// Runs a program in the given working folder and waits for it.
ChildResult RunProgram(const std::string& workingFolder, const ProgramWords& program);
