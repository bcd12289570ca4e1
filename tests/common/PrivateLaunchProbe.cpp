/*
 * Runs the launcher's check a single time through std::call_once and keeps the verdict and its
 * reason in function statics, which later calls only copy out.
 */
#include "common/PrivateLaunchProbe.h"

#include <mutex>

#include "common/ChildProcess.h"
#include "common/ProgramPaths.h"

bool PrivateLaunchAvailable(std::string* reason) {
  static std::once_flag probed;
  static bool available = false;
  static std::string why;
  std::call_once(probed, [] {
    const ChildResult result = RunProgram("/", ProgramWords({PrivateLaunchProgram(), "--own-network", "--check"}));
    available = result.exited && result.status == 0;
    if (available) return;
    // Trailing newlines go, so that the exit status or signal appended below stays on the reason's
    // last line.
    why = result.output;
    while (!why.empty() && why.back() == '\n') why.pop_back();
    why += result.exited ? " (the launcher's check exited " + std::to_string(result.status) + ")"
                         : " (the launcher's check was killed by signal " + std::to_string(result.signal) + ")";
  });
  if (reason) *reason = why;
  return available;
}
