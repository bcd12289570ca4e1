// private_launch: puts a program into the private namespaces the black-box tests run it in, then
// becomes it. The test forks and, in its child, executes this at once: the test program runs
// threads, and a child forked from it must not allocate (a lock another thread held at the fork
// stays locked in the child), whereas setting up namespaces allocates. Here it happens in a fresh
// single-threaded process instead.
//
//   private_launch [--own-network] [--bind SOURCE PATH]... [--companion OUTPUT COUNT WORD...]
//                  -- PROGRAM WORD...
//   private_launch [--own-network] --check
//
// --own-network  enter a new network namespace (lo with 127.0.0.2 and 127.0.0.3); without it the
//                program shares the caller's
// --bind         bind SOURCE over PATH in the private mount namespace, in the order given
// --companion    start the COUNT words beside the program, their output in OUTPUT, ended with
//                SIGINT when the program ends; its process id in OUTPUT.pid, so that a test sees
//                when it has ended
// --check        set up the namespaces, then exit 0 instead of running a program: whether this
//                machine gives them
// Always: a mount namespace of its own with a fresh /dev/shm (PrivateShm.h; in a chroot too) and
// the private hosts file. Exits 125, the reason on standard error, when a namespace or bind is
// refused; 127 when the program cannot be executed.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/ChildProcess.h"
#include "common/PrivateNetwork.h"
#include "common/PrivateShm.h"

namespace {

constexpr int kRefused = 125;

struct Launch {
  bool ownNetwork = false;
  bool checkOnly = false;
  std::vector<std::pair<std::string, std::string>> binds;  // source, path
  std::string companionOutput;
  std::vector<std::string> companion;
  std::vector<std::string> program;
};

[[noreturn]] void Refuse(const std::string& reason) {
  fprintf(stderr, "private_launch: %s\n", reason.c_str());
  _exit(kRefused);
}

Launch ParseWords(int count, char** words) {
  Launch launch;
  int at = 1;
  const auto next = [&](const char* option) -> std::string {
    if (at >= count) Refuse(std::string(option) + " lacks a value");
    return words[at++];
  };
  while (at < count) {
    const std::string option = words[at++];
    if (option == "--") break;
    if (option == "--own-network") {
      launch.ownNetwork = true;
    } else if (option == "--check") {
      launch.checkOnly = true;
    } else if (option == "--bind") {
      std::string source = next("--bind");
      launch.binds.emplace_back(std::move(source), next("--bind"));
    } else if (option == "--companion") {
      launch.companionOutput = next("--companion");
      const int words = atoi(next("--companion").c_str());
      for (int i = 0; i < words; ++i) launch.companion.push_back(next("--companion"));
    } else {
      Refuse("unknown option " + option);
    }
  }
  for (; at < count; ++at) launch.program.push_back(words[at]);
  if (launch.program.empty() && !launch.checkOnly) Refuse("no program after --");
  return launch;
}

// The companion is a child of this process, which becomes the program; it is told to end (SIGINT)
// when the program ends.
void StartCompanion(const Launch& launch) {
  const ProgramWords companion(launch.companion);
  const pid_t program = getpid();
  const pid_t started = fork();
  if (started < 0) Refuse("no companion: " + std::string(strerror(errno)));
  if (started > 0) {
    const std::string pid = std::to_string(started) + "\n";
    FILE* file = fopen((launch.companionOutput + ".pid").c_str(), "we");
    if (!file || fputs(pid.c_str(), file) < 0 || fclose(file) != 0) Refuse("the companion's process id file failed");
    return;
  }
  prctl(PR_SET_PDEATHSIG, SIGINT);
  if (getppid() != program) _exit(0);  // the program is gone already
  const int out = open(launch.companionOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) _exit(126);
  dup2(out, STDOUT_FILENO);
  dup2(out, STDERR_FILENO);
  companion.Exec();
}

}  // namespace

int main(int count, char** words) {
  const Launch launch = ParseWords(count, words);
  std::string reason;
  if (launch.ownNetwork && !EnterPrivateNetwork(&reason)) Refuse("no private network: " + reason);
  // The shared-memory capture link creates its objects in /dev/shm: never the machine's.
  if (!EnterPrivateShm(&reason)) Refuse("no private /dev/shm: " + reason);
  // Already in a mount namespace of its own whose mounts are private: the binds are made only
  // there. The program never runs without one of them.
  for (const auto& [source, path] : launch.binds) {
    if (mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      Refuse("no private " + path + ": " + strerror(errno));
    }
  }
  if (launch.checkOnly) _exit(0);
  if (!launch.companion.empty()) StartCompanion(launch);
  const ProgramWords program(launch.program);
  program.Exec();
}
