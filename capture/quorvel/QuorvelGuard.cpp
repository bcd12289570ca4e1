#include "capture/quorvel/QuorvelGuard.h"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

constexpr int kGuardSlots = 64;

// A guarded range. The handler reads the table without locks: start is written last when a slot
// is filled and cleared first when it is emptied.
struct GuardSlot {
  std::atomic<uintptr_t> start{0};
  std::atomic<uintptr_t> length{0};
  std::atomic<int> broken{0};
};

GuardSlot g_guards[kGuardSlots];
std::mutex g_guardLock;  // serialises Add and Remove
struct sigaction g_previousAction;
std::once_flag g_handlerOnce;

void PassOn(int signal, siginfo_t* info, void* context) {
  if (g_previousAction.sa_flags & SA_SIGINFO) {
    if (g_previousAction.sa_sigaction) g_previousAction.sa_sigaction(signal, info, context);
    return;
  }
  if (g_previousAction.sa_handler == SIG_IGN) return;
  if (g_previousAction.sa_handler == SIG_DFL || g_previousAction.sa_handler == nullptr) {
    // The fault repeats when the handler returns and then takes the default action.
    ::signal(signal, SIG_DFL);
    return;
  }
  g_previousAction.sa_handler(signal);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardSlot& slot : g_guards) {
    const uintptr_t start = slot.start.load();
    const uintptr_t length = slot.length.load();
    if (start == 0 || address < start || address - start >= length) continue;
    const int saved = errno;
    // Zero pages over the whole range: the access completes and every later one as well.
    mmap(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS,
         -1, 0);
    slot.broken.store(1);
    errno = saved;
    return;
  }
  PassOn(signal, info, context);
}

void InstallHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &g_previousAction);
}

}  // namespace

int QuorGuardAdd(void* base, uint64_t size) {
  std::call_once(g_handlerOnce, InstallHandler);
  std::lock_guard<std::mutex> held(g_guardLock);
  for (int i = 0; i < kGuardSlots; ++i) {
    if (g_guards[i].start.load() != 0) continue;
    g_guards[i].broken.store(0);
    g_guards[i].length.store(uintptr_t(size));
    g_guards[i].start.store(reinterpret_cast<uintptr_t>(base));
    return i;
  }
  return -1;
}

void QuorGuardRemove(int slot) {
  if (slot < 0 || slot >= kGuardSlots) return;
  std::lock_guard<std::mutex> held(g_guardLock);
  g_guards[slot].start.store(0);
  g_guards[slot].length.store(0);
}

bool QuorGuardBroken(int slot) { return slot >= 0 && slot < kGuardSlots && g_guards[slot].broken.load() != 0; }

