#include "framework/system/SystemProcess.h"

#include <sys/reboot.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemStrings.h"

namespace {

constexpr const char* kTag = "FRWK";

void RestartMachineForReal() { reboot(RB_AUTOBOOT); }

std::atomic<MachineRestartFunction> g_restartMachine{RestartMachineForReal};

void LogHardwareErrorBanner() {
  static const char kRule[] = "=========================================";
  SystemLog(5, kTag, " ");
  SystemLog(5, kTag, "%s", kRule);
  SystemLog(5, kTag, "VIDEO HARDWARE ERROR, reboot is required!");
  SystemLog(5, kTag, "%s", kRule);
}

// Texts the old shell echo could not have expanded safely, or that would run something.
const char* UnsafeExpansionReason(const char* text) {
  if (strchr(text, '`')) return "backquote";
  if (strstr(text, "$(")) return "command substitution";
  if (strchr(text, '"')) return "double quote";
  return nullptr;
}

bool IsNameStart(char c) { return isalpha((unsigned char)c) || c == '_'; }
bool IsNameChar(char c) { return isalnum((unsigned char)c) || c == '_'; }

// Expands $NAME and ${NAME}; false with a reason for a malformed ${...}.
bool ExpandVariables(const char* text, std::string* result, const char** reason) {
  for (const char* p = text; *p;) {
    if (*p != '$') {
      result->push_back(*p++);
      continue;
    }
    const char* nameStart = p + 1;
    const bool braced = *nameStart == '{';
    if (braced) ++nameStart;
    const char* nameEnd = nameStart;
    if (IsNameStart(*nameEnd)) {
      while (IsNameChar(*nameEnd)) ++nameEnd;
    }
    if (braced && (nameEnd == nameStart || *nameEnd != '}')) {
      *reason = "malformed ${...}";
      return false;
    }
    if (nameEnd == nameStart) {  // a '$' that starts no name stays as it is
      result->push_back(*p++);
      continue;
    }
    const std::string name(nameStart, nameEnd);
    if (const char* value = getenv(name.c_str())) result->append(value);
    p = braced ? nameEnd + 1 : nameEnd;
  }
  return true;
}

// The at-exit functions, also kept here: an emergency exit runs them itself and ends the process
// without destroying static objects, since other threads (the one that asked for the exit is
// seldom the main thread) may still be using those.
struct ExitCall {
  void (*plain)();
  void (*withStatus)(int, void*);
  void* argument;
};

std::mutex& ExitCallsLock() {
  static std::mutex& lock = *new std::mutex;
  return lock;
}

std::vector<ExitCall>& ExitCalls() {
  static std::vector<ExitCall>& calls = *new std::vector<ExitCall>;
  return calls;
}

void KeepExitCall(const ExitCall& call) {
  std::lock_guard<std::mutex> hold(ExitCallsLock());
  ExitCalls().push_back(call);
}

// In the reverse order of registration, as exit() would call them.
void RunExitCalls(int status) {
  std::vector<ExitCall> calls;
  {
    std::lock_guard<std::mutex> hold(ExitCallsLock());
    calls = ExitCalls();
  }
  for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
    if (call->plain) {
      call->plain();
    } else {
      call->withStatus(status, call->argument);
    }
  }
}

}  // namespace

void SystemEmergencyExit(const char* reason) {
  if (reason) {
    SystemLog(5, kTag, "SystemEmergencyExit called, reason \"%s\"", reason);
  } else {
    SystemLog(5, kTag, "SystemEmergencyExit called");
  }
  // A second emergency exit while the first runs the at-exit functions waits for its end.
  static std::atomic<bool> exiting{false};
  if (exiting.exchange(true)) {
    for (;;) pause();
  }
  RunExitCalls(128);
  fflush(nullptr);
  _exit(128);
}

void SystemEmergencyCode(int code) {
  SystemLog(5, kTag, "SystemEmergencyCode called with code %i", code);
  exit(code);
}

void SystemEmergencyReboot() { SystemEmergencyCode(kRebootRequestStatus); }

void SystemEmergencyInit(int* rebootFlag) { SystemEmergencyCallRegisterArg(SystemEmergencyCheck, rebootFlag); }

void SystemEmergencyCallRegister(void (*function)()) {
  KeepExitCall({function, nullptr, nullptr});
  atexit(function);
}

void SystemEmergencyCallRegisterArg(void (*function)(int, void*), void* argument) {
  KeepExitCall({nullptr, function, argument});
  on_exit(function, argument);
}

void SystemEmergencyCheck(int status, void* rebootFlag) {
  if (status != kRebootRequestStatus) return;
  LogHardwareErrorBanner();
  SystemDiskSync();
  const int* flag = static_cast<const int*>(rebootFlag);
  if (!flag || *flag != 0) g_restartMachine.load()();
}

void SystemSetMachineRestart(MachineRestartFunction function) {
  g_restartMachine.store(function ? function : RestartMachineForReal);
}

int GetAccessTo(const char* path) {
  if (!path || access(path, F_OK) != 0) return 0;
  int result = 1;
  if (access(path, R_OK) == 0) result += 2;
  if (access(path, W_OK) == 0) result += 4;
  return result;
}

void SystemDiskSync() { sync(); }

size_t ExpandEnvironmentStringsA(const char* text, char* output, size_t size) {
  constexpr size_t kLongestText = 300;    // what fitted the old 320-byte echo command
  constexpr size_t kLongestResult = 318;  // what fitted its 320-byte line with the line feed
  if (output && size > 0) output[0] = '\0';
  if (!text || !output) return 0;
  const char* reason = UnsafeExpansionReason(text);
  if (!reason && strlen(text) > kLongestText) reason = "text too long";
  std::string expanded;
  if (!reason) ExpandVariables(text, &expanded, &reason);
  // Like the echoed line, the result ends at its first line break.
  const size_t lineEnd = expanded.find('\n');
  if (lineEnd != std::string::npos) expanded.resize(lineEnd);
  if (!reason && expanded.size() > kLongestResult) reason = "result too long";
  if (reason) {
    SystemLog(5, kTag, "ExpandEnvironmentStrings: %s, refused: %.300s", reason, text);
    return 0;
  }
  strlcpy(output, expanded.c_str(), size);
  return expanded.size();
}

int PostMessage(void*, uint16_t, uint16_t, int) { return 0; }
