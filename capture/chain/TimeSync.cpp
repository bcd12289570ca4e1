/*
 * Keeps the clocks of several machines related over UDP multicast: a master sends its time about
 * once a second, and a slave turns received packets into a time shift that it also stores in the
 * settings. Configure reads the settings and starts, restarts or stops one worker thread, which
 * owns the socket and alternates between one send or receive step and a wait. An event descriptor
 * cuts those waits short when the settings change. configureLock_ serialises Configure and guards
 * the thread handle, while lock_ covers what Configure and the worker share. Mode, shift and peer
 * addresses are also kept as atomics, so status queries need neither lock.
 */
#include "capture/chain/TimeSync.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/ChainState.h"
#include "framework/Logger.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "TSYN";
constexpr const char* kDefaultInterfaces = "eth*,en0*,enp0s*";
constexpr size_t kGroupChars = 63;
constexpr size_t kInterfaceChars = 127;
constexpr size_t kShiftChars = 255;
constexpr int kRetryMs = 100;
constexpr int kSendIntervalMs = 1000;
constexpr int kStopWaitMs = 5000;
constexpr int kThreadPriority = 99;
// A wildcard name longer than this is taken as it is.
constexpr size_t kWildcardNameChars = 14;
constexpr int kWildcardCount = 9;

// The IPv4 address of the interface of that exact name.
bool AddressOfInterface(const ifaddrs* list, const std::string& name, in_addr* address) {
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface can be listed without an address, so the null test has to come before the
    // family is read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || name != entry->ifa_name) continue;
    *address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    return true;
  }
  return false;
}

// The address of the first interface of the comma-separated list that has one; "name*" tries
// name0 to name8.
bool LocalAddress(const std::string& interfaces, in_addr* address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  size_t start = 0;
  // An empty list element is skipped. After the last name, start becomes size + 1, which ends the
  // loop.
  while (!found && start <= interfaces.size()) {
    size_t end = interfaces.find(',', start);
    if (end == std::string::npos) end = interfaces.size();
    const std::string name = interfaces.substr(start, end - start);
    // The default "eth*" tries eth0 up to eth8 in that order. A lone "*" is looked up literally.
    if (name.size() > 1 && name.size() <= kWildcardNameChars && name.back() == '*') {
      const std::string stem = name.substr(0, name.size() - 1);
      for (int n = 0; n < kWildcardCount && !found; ++n) {
        found = AddressOfInterface(list, stem + std::to_string(n), address);
      }
    } else if (!name.empty()) {
      found = AddressOfInterface(list, name, address);
    }
    start = end + 1;
  }
  // The address was copied out by value, so it stays valid once the list is freed.
  freeifaddrs(list);
  return found;
}

const char* ModeName(int mode) { return mode == 2 ? "Master" : mode == 1 ? "Slave" : "Disabled"; }

// Created during static initialisation on the heap, so process exit runs no destructor for it; the
// thread is ended through ModuleStopWait or Configure(1).
CTimeSync* const g_TimeSync = new CTimeSync;

}  // namespace

CTimeSync::CTimeSync(Modules::ModuleRegistry* registry, CProfSect* section)
    : Modules::CModule(false, Modules::kRankTimeSync, registry),
      section_(section),
      wakeDescriptor_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CTimeSync::~CTimeSync() {
  // The worker polls the descriptor, so it must have ended before the descriptor is closed.
  Configure(1);
  if (wakeDescriptor_ >= 0) close(wakeDescriptor_);
}

int CTimeSync::ModuleInit() {
  Configure(0);
  return 0;
}

// Blocks until the worker has ended, however long that takes.
void CTimeSync::ModuleStopWait() { Configure(1); }

bool CTimeSync::ThreadRunning() const {
  // Waits for a Configure call in progress, including one that is still stopping the thread.
  std::lock_guard<std::mutex> serial(configureLock_);
  return thread_ != nullptr;
}

// Applies the settings, or mode 0 when stop is set. configureLock_ is held to the end, so a start,
// restart or stop completes before the next one begins; lock_ is held only while shared values
// change.
void CTimeSync::Configure(int stop) {
  std::lock_guard<std::mutex> serial(configureLock_);
  CProfSect& section = section_ ? *section_ : g_ProfSect;
  std::unique_lock<std::mutex> hold(lock_);
  int mode = stop ? 0 : section.GetInt("TimeSyncMode", 0);
  // Out-of-range modes are clamped: -3 becomes 0 (disabled) and 7 becomes 2 (master).
  mode = mode < 0 ? 0 : mode > 2 ? 2 : mode;
  double shift = 0.0;
  // A master runs with shift 0. A slave, and also the disabled mode, starts from the stored shift,
  // so the last value learned stays in use without a master.
  if (mode != 2) {
    char text[kShiftChars + 1];
    section.GetString("TimeSyncShift", text, "0.0", sizeof text);
    shift = strtod(text, nullptr);
  }
  mode_.store(mode);
  shift_.store(shift);
  LogPrint(LOG_INFO, LogTimer(), kTag, "TimeSync: %s", ModeName(mode));
  if (mode != 0) {
    char group[kGroupChars + 1];
    char interfaces[kInterfaceChars + 1];
    section.GetString("TimeSyncGroup", group, "226.1.1.1", sizeof group);
    section.GetString("TimeSyncInterface", interfaces, kDefaultInterfaces, sizeof interfaces);
    // The default passed to GetString may not cover a key that is present but blank, so that case
    // is filled in here.
    if (interfaces[0] == '\0') snprintf(interfaces, sizeof interfaces, "%s", kDefaultInterfaces);
    settings_ = {mode, section.GetInt("TimeSyncPort", 4321), group, interfaces};
    LogPrint(LOG_INFO, LogTimer(), kTag, "TimeSync: Interface(s): %s Group: %s Port: %i", interfaces, group,
             settings_.port);
    if (!thread_) {
      LogPrint(LOG_INFO, LogTimer(), kTag, "Start TimeSync");
      // lock_ is still held, so the new thread waits at its first settings read until this call
      // returns.
      thread_ = CreateThreadD(nullptr, 0, ThreadEntry, this, 0, nullptr, "TimeSync");
      if (!SetThreadPriority(thread_, kThreadPriority)) {
        LogPrint(LOG_ERROR, LogTimer(), kTag, "TimeSync: priority %i refused, the thread runs on", kThreadPriority);
      }
      return;
    }
    LogPrint(LOG_INFO, LogTimer(), kTag, "Restart TimeSync");
    // Makes the worker drop its socket, since group, port and interface are bound into it when it
    // is opened.
    reopen_ = true;
    hold.unlock();
    Wake();
    return;
  }
  settings_.mode = 0;
  if (!thread_) return;
  LogPrint(LOG_INFO, LogTimer(), kTag, "Stop TimeSync");
  // The worker needs lock_ both to see mode 0 and to clear its state at the end; waiting with it
  // held would deadlock.
  hold.unlock();
  // There is no giving up: after each 5 seconds without an end, the failure is logged and the
  // worker is woken again.
  for (;;) {
    Wake();
    if (WaitForSingleObject(thread_, kStopWaitMs) == WAIT_OBJECT_0) break;
    LogPrint(LOG_ERROR, LogTimer(), kTag, "TimeSync: Serious problem - Cant stop the thread!");
  }
  CloseHandle(thread_);
  // A null handle is what lets a later Configure start a new thread.
  thread_ = nullptr;
}

void CTimeSync::Wake() {
  const uint64_t one = 1;
  // Wakes add up in the event counter, so several before a read count as one. EAGAIN means the
  // counter is full, in which case a wake is pending anyway.
  if (write(wakeDescriptor_, &one, sizeof one) < 0 && errno != EAGAIN) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "TimeSync: wake failed: %s", strerror(errno));
  }
}

bool CTimeSync::WaitWake(int ms) {
  pollfd wake{wakeDescriptor_, POLLIN, 0};
  // A timeout and a poll error both give false; on a wake, the read resets the counter so the next
  // wait blocks again.
  if (poll(&wake, 1, ms) <= 0) return false;
  uint64_t count = 0;
  return read(wakeDescriptor_, &count, sizeof count) == sizeof count;
}

DWORD CTimeSync::ThreadEntry(LPVOID parameter) {
  static_cast<CTimeSync*>(parameter)->ThreadLoop();
  return 0;
}

// Each pass takes a fresh copy of the settings under lock_, then does one thing: wait, or make
// sure a socket is open and run one step. The socket is local to this thread, so other threads ask
// for a reopen through reopen_ rather than closing it.
void CTimeSync::ThreadLoop() {
  int socket = -1;
  int waitMs = 0;
  Settings settings;
  for (;;) {
    bool reopen = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (mode_.load() == 0) break;
      reopen = reopen_;
      reopen_ = false;
      settings = settings_;
    }
    if (reopen && socket >= 0) {
      close(socket);
      socket = -1;
    }
    // Going back to the top after the wait picks up a stop or new settings before the socket is
    // used again.
    if (waitMs > 0) {
      WaitWake(waitMs);
      waitMs = 0;
      continue;
    }
    if (socket < 0) {
      socket = OpenSocket(settings);
      if (socket < 0) {
        waitMs = kRetryMs;
        continue;
      }
    }
    bool again = false;
    // A step returns the milliseconds to wait before the next one. A failed send, for example,
    // sets again and returns 100: the socket is closed, the wait runs, and a new one is opened.
    waitMs = settings.mode == 2 ? MasterStep(socket, settings, &again) : SlaveStep(socket, &again);
    if (again) {
      close(socket);
      socket = -1;
    }
  }
  if (socket >= 0) close(socket);
  // Forgets the peers and the active state so that a later start begins afresh; the shift is kept.
  std::lock_guard<std::mutex> hold(lock_);
  peers_ = TimeSyncPeers{};
  master_.store(0);
  second_.store(0);
  active_.store(0);
}

// Returns a descriptor ready for the mode's step, or -1 after closing whatever was opened; the
// worker retries after 100 ms, which covers a network that comes up late.
int CTimeSync::OpenSocket(const Settings& settings) {
  LogPrint(LOG_ERROR, LogTimer(), kTag, "TimeSync: Reopen socket");
  const int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "TimeSync: Can't open socket: %s", strerror(errno));
    return -1;
  }
  // Messages without an argument still end in %s and pass an empty text, so one helper serves both
  // kinds.
  const auto fail = [descriptor](const char* format, const char* argument) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, format, argument);
    close(descriptor);
    return -1;
  };
  in_addr local{};
  if (!LocalAddress(settings.interfaces, &local)) return fail("TimeSync: Can't obtain Local IP Address%s", "");
  char localText[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &local, localText, sizeof localText);
  LogPrint(LOG_INFO, LogTimer(), kTag, "TimeSync: Local eth0 IP %s", localText);
  in_addr group{};
  const bool groupValid = inet_pton(AF_INET, settings.group.c_str(), &group) == 1;
  if (settings.mode == 2) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "TimeSync: Mode MASTER");
    // Sends through the interface that owns the local address instead of leaving the choice to the
    // routing table.
    if (!groupValid || setsockopt(descriptor, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) != 0) {
      return fail("TimeSync: Can't setup MULTICAST option%s", "");
    }
    const int zero = 0;
    // The kernel raises zero to its minimum, which leaves little room for time packets to queue up
    // and go out late.
    if (setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &zero, sizeof zero) != 0) {
      return fail("TimeSync: Can't setup SNDBUF option%s", "");
    }
    return descriptor;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "TimeSync: Mode SLAVE");
  const int one = 1;
  // Must come before bind, as it lets sockets that also set it share the port.
  if (setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    return fail("TimeSync: Can't setup REUSEADDR%s", "");
  }
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
  const timeval timeout{receiveTimeoutMs_ / 1000, (receiveTimeoutMs_ % 1000) * 1000};
  if (setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    return fail("TimeSync: Can't setup RCVTIMEO%s", "");
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(uint16_t(settings.port));
  // Bound to any address because a socket bound to the interface's own address would not receive
  // datagrams sent to the group.
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(descriptor, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "TimeSync: Can't bind to Port %i", settings.port);
    close(descriptor);
    return -1;
  }
  // Joins the group on the chosen interface; closing the socket leaves it again.
  ip_mreq membership{group, local};
  if (!groupValid || setsockopt(descriptor, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    return fail("TimeSync: Can't add MEMBERSHIP to group %s", settings.group.c_str());
  }
  return descriptor;
}

int CTimeSync::MasterStep(int socket, const Settings& settings, bool* reopen) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(settings.port));
  // The result needs no check: OpenSocket returns a master socket only for a group that parses.
  inet_pton(AF_INET, settings.group.c_str(), &to.sin_addr);
  uint8_t packet[kTimeSyncPacketBytes];
  // Read just before the send, so that little delay enters the time the slaves receive.
  const double now = clock_();
  WriteTimeSyncPacket(now, packet);
  if (sendto(socket, packet, sizeof packet, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
      ssize_t(sizeof packet)) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "TimeSync: Master Time: %.3f", now);
    active_.store(1);
    return kSendIntervalMs;
  }
  // Saved at once, because later calls may overwrite errno.
  const int error = errno;
  active_.store(0);
  // A full send buffer is temporary, so the same socket is tried again after 100 ms; other errors
  // ask for a new one.
  if (error == EAGAIN || error == EWOULDBLOCK) return kRetryMs;
  LogPrint(LOG_ERROR, LogTimer(), kTag, "TimeSync: Can't send data err = %i (%s)", error, strerror(error));
  *reopen = true;
  return kRetryMs;
}

// Waits for a datagram or a wake and handles one of them. Returning 0 sends the worker straight
// back to its settings check; timeouts and real errors ask for a new socket, which also joins the
// group again.
int CTimeSync::SlaveStep(int socket, bool* reopen) {
  pollfd waits[2] = {{socket, POLLIN, 0}, {wakeDescriptor_, POLLIN, 0}};
  const int ready = poll(waits, 2, receiveTimeoutMs_);
  // A wake goes first, so a stop or restart is not held up by steady traffic.
  if (ready > 0 && (waits[1].revents & POLLIN)) {
    uint64_t count = 0;
    if (read(wakeDescriptor_, &count, sizeof count) < 0) {
      // Another reader emptied it first; nothing is lost either way.
    }
    return 0;
  }
  // Stands for a poll timeout, where no call sets errno; it is then reported and handled like a
  // receive error.
  int error = EAGAIN;
  if (ready > 0) {
    uint8_t datagram[64];
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t size = recvfrom(socket, datagram, sizeof datagram, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                  &fromSize);
    // Taken before lock_ is requested, so time spent waiting for the lock does not distort the
    // computed shift.
    const double now = clock_();
    if (size >= 0) {
      // A stop may have come in during the poll; the packet is then dropped.
      if (mode_.load() == 0) return 0;
      double shift = 0;
      TimePacketVerdict verdict = TimePacketVerdict::kIgnored;
      {
        // Judging the packet and storing the shift form one step under lock_, so Configure cannot
        // replace the shift in between and have its value overwritten.
        std::lock_guard<std::mutex> hold(lock_);
        shift = shift_.load();
        verdict = AcceptTimeSyncPacket(peers_, shift, datagram, size_t(size), ntohl(from.sin_addr.s_addr), now,
                                       Offline.load() != 0);
        // Copies for Status, which reads them without taking lock_.
        master_.store(peers_.master);
        second_.store(peers_.second);
        if (verdict == TimePacketVerdict::kAccepted) {
          shift_.store(shift);
          active_.store(1);
        }
      }
      // Runs after lock_ is released, so a write to the settings does not hold up Configure.
      if (verdict == TimePacketVerdict::kAccepted) StoreShift(shift);
      return 0;
    }
    error = errno;
    // Poll can report a datagram that is gone by the time it is read; that and an interrupted call
    // are no reason to reopen.
    if (error == EAGAIN || error == EINTR) return 0;
  } else if (ready < 0) {
    error = errno;
    if (error == EINTR) return 0;
  }
  // Only the state changes to inactive; the shift keeps its last value while the master is silent.
  active_.store(0);
  LogPrint(LOG_ERROR, LogTimer(), kTag, "TimeSync: Receive error %i (%s), holds TimeShift = %.3fsec, restarting",
           error, strerror(error), shift_.load());
  *reopen = true;
  return kRetryMs;
}

void CTimeSync::StoreShift(double shift) {
  CProfSect& section = section_ ? *section_ : g_ProfSect;
  char text[32];
  // Compared as text with three decimals: moving from 1.2351 to 1.2349 gives "1.235" both times
  // and writes nothing.
  snprintf(text, sizeof text, "%.3f", shift);
  char stored[kShiftChars + 1];
  section.GetString("TimeSyncShift", stored, "", sizeof stored);
  // Every store writes the settings file through; an unchanged text needs none.
  if (strcmp(stored, text) != 0) section.SetString("TimeSyncShift", text);
}

// Reads each atomic on its own without a lock, so the parts of one line may come from slightly
// different moments.
void CTimeSync::Status(char* text, size_t size) const {
  if (!text || size == 0) return;
  const int mode = mode_.load();
  if (mode == 0) {
    snprintf(text, size, "TimeShiftMode: OFF");
  } else if (mode == 1) {
    char peers[80];
    char master[INET_ADDRSTRLEN], second[INET_ADDRSTRLEN];
    const uint32_t masterAddress = master_.load();
    const uint32_t secondAddress = second_.load();
    if (masterAddress == 0) {
      snprintf(peers, sizeof peers, "NO MASTER FOUND");
    } else if (secondAddress == 0) {
      snprintf(peers, sizeof peers, "MASTER IP:%s", TimeSyncAddressText(masterAddress, master, sizeof master));
    } else {
      // The longest text, with two 15-character addresses, takes 51 characters and fits the 80 of
      // the buffer.
      snprintf(peers, sizeof peers, "MASTER IP:%s SECOND IP:%s",
               TimeSyncAddressText(masterAddress, master, sizeof master),
               TimeSyncAddressText(secondAddress, second, sizeof second));
    }
    snprintf(text, size, "TimeShiftMode: SLAVE, State: %s %s, Epoch: %.3f, Shift: %.3fsec",
             active_.load() ? "ACTIVE" : "TIMEOUT", peers, clock_(), shift_.load());
  } else if (mode == 2) {
    snprintf(text, size, "TimeShiftMode: MASTER, State: %s, Epoch: %.3f", active_.load() ? "SENT" : "FAIL", clock_());
  } else {
    snprintf(text, size, "TimeShiftMode UNDEFINED");
  }
}

// Null until this unit's static initialisation has run, which is why the functions below test the
// pointer and fall back to mode 0, shift 0.0 or "OFF".
CTimeSync* TimeSyncModule() { return g_TimeSync; }

void ConfigureTimeSync(int stop) {
  if (CTimeSync* module = TimeSyncModule()) module->Configure(stop);
}

// Reads the settings again, so it can also start the thread, or stop it when the stored mode is 0.
void RestartTimeSync() { ConfigureTimeSync(0); }

int GetTimeSyncMode() {
  const CTimeSync* module = TimeSyncModule();
  return module ? module->Mode() : 0;
}

double GetTimeSyncShift() {
  const CTimeSync* module = TimeSyncModule();
  return module ? module->Shift() : 0.0;
}

void GetTimeSyncStatus(char* text, size_t size) {
  if (const CTimeSync* module = TimeSyncModule()) {
    module->Status(text, size);
  } else if (text && size > 0) {
    snprintf(text, size, "TimeShiftMode: OFF");
  }
}
