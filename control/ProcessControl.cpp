/*
 * Carries a termination request from signal context to normal code through atomic flags: the first
 * caught signal sets SignalCaught and ExitRequested and returns, and ReportCaughtSignal does the
 * stdio and disk work later. A further signal finds SignalCaught set and ends the process inside
 * the handler. The delayed reboot and the timed workload stand apart from this path.
 */
#include "control/ProcessControl.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "control/AppState.h"
#include "framework/Logger.h"
#include "framework/system/SystemApi.h"

namespace {

constexpr const char* kSignalLine =
    "\n---------------- signal: signal_handler caught. executing sync ---------------- \n";

std::atomic<bool> g_signalReported{false};

// The workload's word lives in memory, so that no multiplication is left out.
volatile uint32_t g_speedWord = 1;

// Only async-signal-safe calls from here on.
void WriteText(int descriptor, const char* text) { (void)!write(descriptor, text, strlen(text)); }

const char* SignalMessage(int signalNumber, bool repeated) {
  switch (signalNumber) {
    case SIGINT:
      return repeated ? "Caught SIGINT: interactive attention signal, probably a ctrl+c (repeated)\n"
                      : "Caught SIGINT: interactive attention signal, probably a ctrl+c (first time)\n";
    case SIGILL: return "Caught SIGILL: illegal instruction\n";
    case SIGABRT: return "Caught SIGABRT: usually caused by an abort() or assert()\n";
    case SIGFPE: return "Caught SIGFPE: arithmetic exception, such as divide by zero\n";
    case SIGSEGV: return "Caught SIGSEGV: segfault\n";
    default: return "Caught SIGTERM: a termination request was sent to the program\n";
  }
}

}  // namespace

void signal_handler(int signalNumber) {
  int expected = 0;
  // One flag serves all signal numbers, so a SIGTERM that follows a SIGINT already counts as
  // repeated.
  const bool first = SignalCaught.compare_exchange_strong(expected, 1);
  WriteText(STDERR_FILENO, SignalMessage(signalNumber, !first));
  if (first) {
    ExitRequested.store(1);
    return;
  }
  WriteText(STDOUT_FILENO, kSignalLine);
  sync();
  // _exit runs no atexit handlers and flushes no stdio buffers, neither of which is allowed in a
  // signal handler.
  _exit(128);
}

void InstallSignalHandlers() {
  struct Caught {
    int number;
    const char* refusal;
  };
  static const Caught kSignals[] = {
      {SIGTERM, "Can't catch SIGTERM\n"}, {SIGINT, "Can't catch SIGINT\n"}, {SIGKILL, "Can't catch SIGKILL\n"}};
  for (const Caught& caught : kSignals) {
    struct sigaction action {};
    action.sa_handler = signal_handler;
    // Lets an interrupted blocking read resume instead of failing with EINTR; poll still returns
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(caught.number, &action, nullptr) != 0) fputs(caught.refusal, stdout);
  }
}

void ReportCaughtSignal() {
  // The exchange runs only once a signal was caught, so earlier calls do not use up the single
  // report.
  if (!SignalCaught.load() || g_signalReported.exchange(true)) return;
  fputs(kSignalLine, stdout);
  fflush(stdout);
  SystemDiskSync();
}

void DelayedReboot() { DelayedReboot(timeGetTime, Sleep); }

void DelayedReboot(uint32_t (*now)(), void (*sleep)(DWORD ms)) {
  // The unsigned difference survives a wrap of the clock: start 0xFFFFFFF0 and now 0x10 give 32
  // ms. At 9999 the loop still sleeps, at 10000 it ends.
  const uint32_t start = now();
  while (now() - start <= 9999) sleep(10);
  SystemEmergencyReboot();
}

uint32_t MeasureCpuSpeed() {
  const DWORD start = timeGetTime();
  for (int i = 0; i < 10000000; ++i) g_speedWord = g_speedWord * 3;
  const uint32_t elapsed = timeGetTime() - start;
  LogPrint(LOG_INFO, LogTimer(), "MAIN", "PERF: %ums", elapsed);
  return elapsed;
}
