#include "common/ChildProcess.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

ProgramWords::ProgramWords(std::vector<std::string> words) : words_(std::move(words)) { Lay(); }

ProgramWords& ProgramWords::SetEnvironment(const std::string& name, const std::string& value) {
  UnsetEnvironment(name);
  environment_.push_back(name + "=" + value);
  Lay();
  return *this;
}

ProgramWords& ProgramWords::UnsetEnvironment(const std::string& name) {
  if (!environmentChanged_) {  // the first change starts from this process's environment now
    for (char** entry = environ; *entry; ++entry) environment_.emplace_back(*entry);
    environmentChanged_ = true;
  }
  const std::string prefix = name + "=";
  std::erase_if(environment_, [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
  Lay();
  return *this;
}

// The pointer arrays execve takes, pointing into the strings kept here.
void ProgramWords::Lay() {
  wordPointers_.clear();
  for (std::string& word : words_) wordPointers_.push_back(word.data());
  wordPointers_.push_back(nullptr);
  environmentPointers_.clear();
  if (!environmentChanged_) return;
  for (std::string& entry : environment_) environmentPointers_.push_back(entry.data());
  environmentPointers_.push_back(nullptr);
}

void ProgramWords::Exec() const {
  if (!words_.empty()) {
    if (!environmentChanged_) {
      execv(wordPointers_[0], wordPointers_.data());
    } else {
      execve(wordPointers_[0], wordPointers_.data(), environmentPointers_.data());
    }
  }
  _exit(127);
}

namespace {

std::string FirstLineOf(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// Each thread of the process and of its children, by name with the kernel's wait it sleeps in:
// enough to tell a lock waited for forever from a read of a silent pipe.
std::string DescribeWaits(pid_t process, int depth = 0) {
  std::string text;
  const std::string tasks = "/proc/" + std::to_string(process) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (!folder) return text;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + entry->d_name;
    text += std::string(size_t(depth) * 2 + 2, ' ') + "process " + std::to_string(process) + " thread " +
            entry->d_name + " \"" + FirstLineOf(task + "/comm") + "\" waits in " + FirstLineOf(task + "/wchan") +
            "\n";
    if (depth < 2) {
      std::ifstream children(task + "/children");
      for (pid_t child; children >> child;) text += DescribeWaits(child, depth + 1);
    }
  }
  closedir(folder);
  return text;
}

// How often a quiet pipe is checked for a child that has ended while a process it left running
// keeps the pipe open.
constexpr std::chrono::milliseconds kEndCheck{100};

// Reads the child's output until the child has ended and its output is read (the pipe closed, or
// quiet after the end), or until the time limit.
void CollectUntilEnded(pid_t child, int descriptor, std::chrono::milliseconds timeLimit, ChildResult& result,
                       int& status) {
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  const auto remainingMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  };
  bool reaped = false;
  const auto reap = [&] {
    if (!reaped && waitpid(child, &status, WNOHANG) == child) reaped = true;
    return reaped;
  };
  char chunk[4096];
  for (bool open = true; open;) {
    if (remainingMs() <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd ready{descriptor, POLLIN, 0};
    const int polled = poll(&ready, 1, int(std::min<long long>(remainingMs(), kEndCheck.count())));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      // Quiet: a child that had ended before has written all it will.
      if (reaped) break;
      reap();
      continue;
    }
    const ssize_t got = read(descriptor, chunk, sizeof(chunk));
    if (got > 0) {
      result.output.append(chunk, size_t(got));
    } else if (got == 0 || errno != EINTR) {
      open = false;
    }
  }
  while (!result.timedOut && !reap()) {
    if (remainingMs() <= 0) result.timedOut = true;
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!result.timedOut) return;
  result.output += "\n[child " + std::to_string(child) + " killed: still running after " +
                   std::to_string(timeLimit.count()) + " ms]\n" + DescribeWaits(child);
  kill(-child, SIGKILL);  // the child's process group: its own children too
  waitpid(child, &status, 0);
}

}  // namespace

ChildResult RunInChild(const std::function<void()>& body) {
  return RunInChildMeanwhile(body, nullptr);
}

ChildResult RunInChildMeanwhile(const std::function<void()>& body,
                                const std::function<void(pid_t child)>& meanwhile,
                                std::chrono::milliseconds timeLimit) {
  ChildResult result;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return result;
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child < 0) return result;
  if (child == 0) {
    // A process group of its own, so that a child killed for its time limit takes its own
    // children along; and it ends with the parent.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(pipeEnds[0]);
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    close(pipeEnds[1]);
    body();
    // Without the exit handlers and static destructors: the child of a process with other threads
    // may hold copies of their locks, taken at the fork and never given back (a logger test's
    // child waited five minutes on one after printing its line).
    fflush(nullptr);
    _exit(0);
  }
  close(pipeEnds[1]);
  if (meanwhile) meanwhile(child);
  int status = 0;
  CollectUntilEnded(child, pipeEnds[0], timeLimit, result, status);
  close(pipeEnds[0]);
  result.exited = WIFEXITED(status);
  if (result.exited) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

bool DropToUnprivilegedUser() { return setgid(65534) == 0 && setuid(65534) == 0; }

ChildResult RunProgram(const std::string& workingFolder, const ProgramWords& program) {
  return RunInChild([&] {
    if (chdir(workingFolder.c_str()) != 0) _exit(126);
    program.Exec();
  });
}
