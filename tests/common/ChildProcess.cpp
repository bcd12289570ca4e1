#include "common/ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

ChildResult RunInChild(const std::function<void()>& body) {
  return RunInChildMeanwhile(body, nullptr);
}

ChildResult RunInChildMeanwhile(const std::function<void()>& body,
                                const std::function<void(pid_t child)>& meanwhile) {
  ChildResult result;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return result;
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child < 0) return result;
  if (child == 0) {
    close(pipeEnds[0]);
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    close(pipeEnds[1]);
    body();
    exit(0);
  }
  close(pipeEnds[1]);
  if (meanwhile) meanwhile(child);
  char chunk[4096];
  ssize_t got;
  while ((got = read(pipeEnds[0], chunk, sizeof(chunk))) > 0) result.output.append(chunk, size_t(got));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.exited = WIFEXITED(status);
  if (result.exited) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

bool DropToUnprivilegedUser() { return setgid(65534) == 0 && setuid(65534) == 0; }

ChildResult RunProgram(const std::string& workingFolder, const std::vector<std::string>& arguments) {
  return RunInChild([&] {
    if (chdir(workingFolder.c_str()) != 0) _exit(126);
    ExecProgram(arguments);
  });
}

void ExecProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> words;
  for (const std::string& argument : arguments) words.push_back(const_cast<char*>(argument.c_str()));
  words.push_back(nullptr);
  execv(words[0], words.data());
  _exit(127);
}
